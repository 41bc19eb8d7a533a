#pragma once
#include <QImage>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

// The full-screen picture viewer's state and rules: zoom between 1x and 4x
// (double click toggles 2x around the point, the wheel and pinch zoom about
// the pointer), pan while zoomed, and at 1x a vertical drag that fades the
// background and closes the viewer past 150 px (else springs back). One click
// closes once the double-click interval has passed without a second click.
//
// Coordinates are the viewport's. The picture's view (fitted inside the
// viewport) is drawn at contentOffset + p * zoomScale, moved down by
// dragOffset while dragged.
class ImageViewerController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QImage image READ image WRITE setImage NOTIFY imageChanged)
    Q_PROPERTY(QSizeF viewportSize READ viewportSize WRITE setViewportSize NOTIFY viewChanged)
    Q_PROPERTY(qreal zoomScale READ zoomScale NOTIFY viewChanged)
    Q_PROPERTY(QPointF contentOffset READ contentOffset NOTIFY viewChanged)
    Q_PROPERTY(qreal dragOffset READ dragOffset NOTIFY dragChanged)
    Q_PROPERTY(qreal backgroundAlpha READ backgroundAlpha NOTIFY dragChanged)
    Q_PROPERTY(bool animated READ animated NOTIFY animatedChanged)
public:
    static constexpr qreal kMinZoom = 1.0;
    static constexpr qreal kMaxZoom = 4.0;
    static constexpr qreal kDismissDistance = 150.0;
    static constexpr qreal kFadeDistance = 300.0;
    static constexpr double kSpringBackSeconds = 0.25;

    explicit ImageViewerController(QObject* parent = nullptr);

    QImage image() const { return m_image; }
    void setImage(const QImage& image);
    QSizeF viewportSize() const { return m_viewport; }
    void setViewportSize(QSizeF size);
    qreal zoomScale() const { return m_zoom; }
    QPointF contentOffset() const { return m_offset; }
    qreal dragOffset() const { return m_drag; }
    qreal backgroundAlpha() const { return backgroundAlphaFor(m_drag); }
    // Whether the last change of the view should be animated (double click,
    // spring back) rather than followed directly (wheel, pan, drag).
    bool animated() const { return m_animated; }

    // The rules, as functions.
    // The rectangle a double click at `point` zooms to: half the viewport's
    // width and height, centred on the point, which is a zoom of 2x.
    static QRectF doubleTapRect(QPointF point, QSizeF viewport);
    // Background opacity during a vertical drag of `ty`.
    static qreal backgroundAlphaFor(qreal ty);
    // Whether letting go of a drag of `ty` closes the viewer.
    static bool closesAfterDrag(qreal ty);
    // The offset keeping zoomed content over the viewport.
    static QPointF clampedOffset(QPointF offset, qreal zoom, QSizeF viewport);

    // Input.
    Q_INVOKABLE void press(QPointF point);
    Q_INVOKABLE void move(QPointF point);
    Q_INVOKABLE void release(QPointF point);
    Q_INVOKABLE void doubleClick(QPointF point);
    // Zooms by `factor` keeping `point` where it is (wheel, pinch).
    Q_INVOKABLE void zoomBy(qreal factor, QPointF point);
    Q_INVOKABLE void close();

signals:
    void imageChanged();
    void viewChanged();
    void dragChanged();
    void animatedChanged();
    // The viewer should go (close button, click, drag away, Escape).
    void closeRequested();

private:
    void setView(qreal zoom, QPointF offset, bool animated);
    void setDrag(qreal ty, bool animated);
    void setAnimated(bool animated);

    QImage m_image;
    QSizeF m_viewport;
    qreal m_zoom = 1.0;
    QPointF m_offset;
    qreal m_drag = 0;
    bool m_animated = false;

    // Pointer tracking.
    bool m_pressed = false;
    bool m_moved = false;
    bool m_dragging = false;     // vertical drag at 1x
    bool m_swallowRelease = false;  // the release that ends a double click
    QPointF m_pressPoint;
    QPointF m_lastPoint;
    QTimer m_tapTimer;
};
