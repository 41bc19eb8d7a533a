#include "media/artworkimage.h"

#include <QPainter>

#include "media/audioartwork.h"

void ArtworkImage::setAddress(const QString& address) {
    if (m_address == address)
        return;
    m_address = address;
    emit addressChanged();
    update();
}

void ArtworkImage::paint(QPainter* painter) {
    const std::optional<QImage> image = AudioArtwork::cached(m_address);
    if (!image || image->isNull() || width() <= 0 || height() <= 0)
        return;
    const QSizeF target(width(), height());
    QSizeF scaled = QSizeF(image->size()).scaled(target, Qt::KeepAspectRatioByExpanding);
    const QRectF source(QPointF((scaled.width() - target.width()) / 2, (scaled.height() - target.height()) / 2), target);
    const double factor = image->width() / scaled.width();
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(QRectF(QPointF(0, 0), target), *image,
                       QRectF(source.topLeft() * factor, source.size() * factor));
}
