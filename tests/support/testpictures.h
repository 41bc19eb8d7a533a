#pragma once
#include <QByteArray>
#include <QColor>
#include <QSize>
#include <QString>

// Pictures for screen tests: avatars, banners and photos the test service serves.
namespace TestPictures {
// A JPEG of a diagonal gradient with `text` large in the middle, in the
// interface font.
QByteArray gradient(const QString& text, QColor from, QColor to, QSize size = {320, 320}, int textPixels = 150);
}  // namespace TestPictures
