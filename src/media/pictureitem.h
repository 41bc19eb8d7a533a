#pragma once
#include <QImage>
#include <QPointF>
#include <QQuickPaintedItem>
#include <QRectF>
#include <QtQml/qqmlregistration.h>

// A Qt Quick item that draws a picture itself: filling its box (cropped),
// fitting inside it, or stretched to it, clipped to rounded corners (a radius
// of half the side makes a circle). The software renderer has no shader
// effects, so the clipping happens while painting.
class PaintedPicture : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Use PictureItem or CachedAsyncImage")
    Q_PROPERTY(FillMode fillMode READ fillMode WRITE setFillMode NOTIFY fillModeChanged)
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY radiusChanged)
    Q_PROPERTY(bool ready READ ready NOTIFY pictureChanged)
    Q_PROPERTY(QSize pictureSize READ pictureSize NOTIFY pictureChanged)
public:
    enum FillMode { Fill, Fit, Stretch };
    Q_ENUM(FillMode)

    explicit PaintedPicture(QQuickItem* parent = nullptr);

    FillMode fillMode() const { return m_fillMode; }
    void setFillMode(FillMode mode);
    qreal radius() const { return m_radius; }
    void setRadius(qreal radius);
    bool ready() const { return !m_picture.isNull(); }
    QSize pictureSize() const { return m_picture.size(); }
    const QImage& picture() const { return m_picture; }

    void paint(QPainter* painter) override;

    // Where a picture of `picture` size lands in `box` (origin at 0, 0).
    static QRectF placement(QSizeF picture, QSizeF box, FillMode mode);

signals:
    void fillModeChanged();
    void radiusChanged();
    void pictureChanged();

protected:
    void setPicture(const QImage& picture);
    // The item's size in device pixels (its window's pixel ratio applied);
    // empty while it has no size. What a remote picture is decoded for.
    QSize pixelBox() const;
    // Zoom and pan applied to the placement: a point p lands at offset + p * zoom.
    void setView(qreal zoom, QPointF offset);
    qreal zoom() const { return m_zoom; }
    QPointF offset() const { return m_offset; }

private:
    QImage m_picture;
    FillMode m_fillMode = Fill;
    qreal m_radius = 0;
    qreal m_zoom = 1;
    QPointF m_offset;
};

// A picture handed in as an image (the viewer's and the editor's), with an
// optional zoom and pan.
class PictureItem : public PaintedPicture {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QImage image READ image WRITE setImage NOTIFY pictureChanged)
    Q_PROPERTY(qreal zoom READ zoom WRITE setZoom NOTIFY viewChanged)
    Q_PROPERTY(QPointF offset READ offset WRITE setOffset NOTIFY viewChanged)
public:
    using PaintedPicture::PaintedPicture;
    QImage image() const { return picture(); }
    void setImage(const QImage& image) { setPicture(image); }
    void setZoom(qreal zoom);
    void setOffset(QPointF offset);

signals:
    void viewChanged();
};
