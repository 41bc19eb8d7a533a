/*
 * Draws a caption over a two-colour gradient and returns the picture as JPEG bytes made in memory,
 * so no image file is needed.
 */
#include "support/testpictures.h"

#include <QBuffer>
#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

namespace TestPictures {
QByteArray gradient(const QString& text, QColor from, QColor to, QSize size, int textPixels) {
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, size.width(), size.height());
    g.setColorAt(0, from);
    g.setColorAt(1, to);
    p.fillRect(image.rect(), g);
    QFont f(QStringLiteral("Inter"));
    f.setPixelSize(textPixels);
    f.setWeight(QFont::DemiBold);
    p.setFont(f);
    p.setPen(QColor(255, 255, 255, 220));
    p.drawText(image.rect(), Qt::AlignCenter, text);
    // Painting has to end before the image is encoded, while no painter is active on it.
    p.end();
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return jpeg;
}
}  // namespace TestPictures
