/*
 * Turns pointer input into a zoom factor, a content offset and a vertical drag, and asks for the
 * viewer to go through closeRequested. Input reaches that state through setView and setDrag, which
 * signal only real changes. Moves and releases count only after a press, and a plain click closes
 * through a timer that doubleClick stops.
 */
#include "media/imageviewercontroller.h"

#include <QGuiApplication>
#include <QLineF>
#include <QStyleHints>
#include <algorithm>
#include <cmath>

ImageViewerController::ImageViewerController(QObject* parent) : QObject(parent) {
    m_tapTimer.setSingleShot(true);
    m_tapTimer.setInterval(QGuiApplication::styleHints()->mouseDoubleClickInterval());
    connect(&m_tapTimer, &QTimer::timeout, this, &ImageViewerController::closeRequested);
}

// Listeners of imageChanged still see the previous drag and view, which are reset just after it.
void ImageViewerController::setImage(const QImage& image) {
    m_image = image;
    emit imageChanged();
    setDrag(0, false);
    setView(1.0, {}, false);
}

void ImageViewerController::setViewportSize(QSizeF size) {
    if (size == m_viewport)
        return;
    m_viewport = size;
    // A new window size starts the picture over, fitted.
    m_zoom = 1.0;
    m_offset = {};
    emit viewChanged();
}

// In an 800 × 600 viewport a point at (600, 300) gives a 400 × 300 rectangle from (400, 150). Near
// an edge it may reach outside the viewport; doubleClick clamps the resulting offset.
QRectF ImageViewerController::doubleTapRect(QPointF point, QSizeF viewport) {
    const QSizeF half(viewport.width() / 2, viewport.height() / 2);
    return QRectF(point.x() - half.width() / 2, point.y() - half.height() / 2, half.width(), half.height());
}

qreal ImageViewerController::backgroundAlphaFor(qreal ty) {
    return 1.0 - 0.5 * std::min(std::abs(ty) / kFadeDistance, 1.0);
}

bool ImageViewerController::closesAfterDrag(qreal ty) { return std::abs(ty) > kDismissDistance; }

// At 800 wide and zoom 2 the horizontal offset stays within -800 and 0, so neither edge of the
// view comes inside the viewport. The inner min keeps the bounds in the order std::clamp requires
// when the zoom is below 1.
QPointF ImageViewerController::clampedOffset(QPointF offset, qreal zoom, QSizeF viewport) {
    const qreal minX = viewport.width() - viewport.width() * zoom;
    const qreal minY = viewport.height() - viewport.height() * zoom;
    return QPointF(std::clamp(offset.x(), std::min(minX, 0.0), 0.0),
                   std::clamp(offset.y(), std::min(minY, 0.0), 0.0));
}

void ImageViewerController::press(QPointF point) {
    m_pressed = true;
    m_moved = false;
    m_dragging = false;
    m_pressPoint = point;
    m_lastPoint = point;
}

void ImageViewerController::move(QPointF point) {
    if (!m_pressed)
        return;
    // Small jitter still counts as a click. Once past the distance this test is skipped, so a drag
    // may return to its start.
    if (!m_moved && QLineF(point, m_pressPoint).length() < QGuiApplication::styleHints()->startDragDistance())
        return;
    m_moved = true;
    if (m_zoom > kMinZoom) {
        // Zoomed in, a drag scrolls the picture and never closes the viewer.
        setView(m_zoom, clampedOffset(m_offset + (point - m_lastPoint), m_zoom, m_viewport), false);
    } else {
        m_dragging = true;
        setDrag(point.y() - m_pressPoint.y(), false);
    }
    m_lastPoint = point;
}

void ImageViewerController::release(QPointF point) {
    if (!m_pressed)
        return;
    m_pressed = false;
    // Without this, the release ending a double click would start the tap timer again and close
    // the viewer.
    if (m_swallowRelease) {
        m_swallowRelease = false;
        return;
    }
    if (m_dragging) {
        m_dragging = false;
        const qreal ty = point.y() - m_pressPoint.y();
        // A drag of exactly 150 springs back; on closing, the drag is left where it is.
        if (closesAfterDrag(ty))
            emit closeRequested();
        else
            setDrag(0, true);
        return;
    }
    if (!m_moved)
        m_tapTimer.start();  // closes unless a second click follows
}

void ImageViewerController::doubleClick(QPointF point) {
    m_tapTimer.stop();
    m_swallowRelease = m_pressed;
    if (m_zoom > kMinZoom) {
        setView(kMinZoom, {}, true);
        return;
    }
    // At 1x the picture's view coincides with the viewport.
    const QRectF target = doubleTapRect(point, m_viewport);
    if (target.isEmpty())
        return;
    const qreal zoom = std::clamp(m_viewport.width() / target.width(), kMinZoom, kMaxZoom);
    // With the corner at (400, 150) and zoom 2 the offset is (-800, -300), which puts that corner
    // at the viewport's origin.
    setView(zoom, clampedOffset(-target.topLeft() * zoom, zoom, m_viewport), true);
}

// The negated test also turns away NaN. Zooming 1x by 2 at (100, 50) gives the offset (-100, -50),
// so that point stays put unless clamping shifts it.
void ImageViewerController::zoomBy(qreal factor, QPointF point) {
    if (m_dragging || !(factor > 0))
        return;
    const qreal zoom = std::clamp(m_zoom * factor, kMinZoom, kMaxZoom);
    const QPointF content = (point - m_offset) / m_zoom;
    setView(zoom, clampedOffset(point - content * zoom, zoom, m_viewport), false);
}

void ImageViewerController::close() {
    m_tapTimer.stop();
    emit closeRequested();
}

void ImageViewerController::setView(qreal zoom, QPointF offset, bool animated) {
    // Set before viewChanged, so listeners already read the right flag for this change.
    setAnimated(animated);
    if (qFuzzyCompare(zoom, m_zoom) && offset == m_offset)
        return;
    m_zoom = zoom;
    m_offset = offset;
    emit viewChanged();
}

void ImageViewerController::setDrag(qreal ty, bool animated) {
    setAnimated(animated);
    // The added 1.0 is needed because qFuzzyCompare does not work against zero, the resting value.
    if (qFuzzyCompare(ty + 1.0, m_drag + 1.0))
        return;
    m_drag = ty;
    emit dragChanged();
}

void ImageViewerController::setAnimated(bool animated) {
    if (animated == m_animated)
        return;
    m_animated = animated;
    emit animatedChanged();
}
