/*
 * Places a picture in an item's box and paints it there, clipped to the box. The setters store a
 * value, announce it and ask for a repaint; paint then computes the placement afresh from the
 * current size, fill mode, zoom and offset. setView emits nothing itself, so PictureItem's setters
 * send viewChanged after calling it.
 */
#include "media/pictureitem.h"

#include <QGuiApplication>
#include <QPainter>
#include <QQuickWindow>
#include <QtMath>
#include <QPainterPath>
#include <algorithm>

PaintedPicture::PaintedPicture(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
}

void PaintedPicture::setFillMode(FillMode mode) {
    if (mode == m_fillMode)
        return;
    m_fillMode = mode;
    emit fillModeChanged();
    update();
}

void PaintedPicture::setRadius(qreal radius) {
    // The comparison is relative, so next to 0 only an exact 0 counts as equal.
    if (qFuzzyCompare(radius, m_radius))
        return;
    m_radius = radius;
    emit radiusChanged();
    update();
}

void PaintedPicture::setPicture(const QImage& picture) {
    // The same picture again (a memory hit of what is shown) changes nothing.
    if (picture.cacheKey() == m_picture.cacheKey() && picture.isNull() == m_picture.isNull())
        return;
    m_picture = picture;
    emit pictureChanged();
    update();
}

QSize PaintedPicture::pixelBox() const {
    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : qApp->devicePixelRatio();
    // Rounded up so a fractional size is fully covered: 33.3 units at ratio 1.5 give 50 pixels,
    // not 49.
    return QSize(qCeil(width() * ratio), qCeil(height() * ratio));
}

void PaintedPicture::setView(qreal zoom, QPointF offset) {
    if (qFuzzyCompare(zoom, m_zoom) && offset == m_offset)
        return;
    m_zoom = zoom;
    m_offset = offset;
    update();
}

QRectF PaintedPicture::placement(QSizeF picture, QSizeF box, FillMode mode) {
    if (picture.isEmpty() || box.isEmpty())
        return {};
    if (mode == Stretch)
        return QRectF(QPointF(0, 0), box);
    const qreal sx = box.width() / picture.width();
    const qreal sy = box.height() / picture.height();
    // A 400 x 200 picture in a 100 x 100 box has ratios 0.25 and 0.5. Fill takes 0.5, giving 200 x
    // 100 starting at x = -50; Fit takes 0.25, giving 100 x 50 starting at y = 25.
    const qreal s = mode == Fill ? std::max(sx, sy) : std::min(sx, sy);
    const QSizeF size = picture * s;
    return QRectF((box.width() - size.width()) / 2, (box.height() - size.height()) / 2, size.width(),
                  size.height());
}

void PaintedPicture::paint(QPainter* painter) {
    if (m_picture.isNull())
        return;
    const QSizeF box(width(), height());
    QRectF target = placement(m_picture.size(), box, m_fillMode);
    if (target.isEmpty())
        return;
    // Zoom scales about the item's origin, not its centre; keeping another point still needs a
    // matching offset.
    target = QRectF(m_offset + target.topLeft() * m_zoom, target.size() * m_zoom);
    painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter->setRenderHint(QPainter::Antialiasing, true);
    // The clip follows the box, not the target, so the corners stay put while the picture is
    // zoomed or panned.
    if (m_radius > 0) {
        QPainterPath clip;
        clip.addRoundedRect(QRectF(QPointF(0, 0), box), m_radius, m_radius);
        painter->setClipPath(clip);
    } else {
        painter->setClipRect(QRectF(QPointF(0, 0), box));
    }
    painter->drawImage(target, m_picture, QRectF(QPointF(0, 0), QSizeF(m_picture.size())));
}

void PictureItem::setZoom(qreal zoom) {
    if (qFuzzyCompare(zoom, this->zoom()))
        return;
    setView(zoom, offset());
    emit viewChanged();
}

void PictureItem::setOffset(QPointF offset) {
    if (offset == this->offset())
        return;
    setView(zoom(), offset);
    emit viewChanged();
}
