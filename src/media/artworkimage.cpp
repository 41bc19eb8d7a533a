/*
 * Draws a cached cover scaled to fill the item and centred, cutting off what overhangs.
 * setAddress() picks up the picture and paint() only draws it.
 */
#include "media/artworkimage.h"

#include <QPainter>

#include "media/audioartwork.h"

void ArtworkImage::setAddress(const QString& address) {
    if (m_address == address)
        return;
    m_address = address;
    m_image = AudioArtwork::cached(address).value_or(QImage());
    emit addressChanged();
    update();
}

void ArtworkImage::paint(QPainter* painter) {
    if (m_image.isNull() || width() <= 0 || height() <= 0)
        return;
    const QSizeF target(width(), height());
    QSizeF scaled = QSizeF(m_image.size()).scaled(target, Qt::KeepAspectRatioByExpanding);
    const QRectF source(QPointF((scaled.width() - target.width()) / 2, (scaled.height() - target.height()) / 2), target);
    // Converts the crop back to image pixels: a 200x100 picture in a 50x50 item scales to 100x50,
    // crops from x 25, and factor 2 gives a 100x100 source at x 50.
    const double factor = m_image.width() / scaled.width();
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(QRectF(QPointF(0, 0), target), m_image,
                       QRectF(source.topLeft() * factor, source.size() * factor));
}
