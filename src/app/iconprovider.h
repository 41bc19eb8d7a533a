#pragma once
#include <QQuickImageProvider>

// Draws the application's icons ("image://icons/<file>", the files of
// ":/icons/") straight from their SVG at the size a screen asks for. Going
// through the image reader instead would load every image-format plugin to
// find the one for a file in the resources, which a start pays for before its
// first frame.
class IconProvider : public QQuickImageProvider {
public:
    IconProvider();
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
};
