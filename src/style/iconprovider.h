#pragma once
#include <QHash>
#include <QMutex>
#include <QQuickImageProvider>

// Draws the application's icons ("image://icons/<file>", the files of
// ":/icons/") straight from their SVG at the size a screen asks for, tinted
// when the address says so ("<file>?tint=<aarrggbb>", see IconSet::source). Going
// through the image reader instead would load every image-format plugin to
// find the one for a file in the resources, which a start pays for before its
// first frame. What it drew is kept (per icon and size asked for, a bounded
// number of them), so a screen opened again finds its icons drawn, and every
// row showing an icon in one colour shares one image.
class IconProvider : public QQuickImageProvider {
public:
    IconProvider();
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;

    static constexpr int kKeptImages = 256;

private:
    struct Drawn {
        QImage image;
        QSize natural;
    };
    static Drawn draw(const QString& id, const QSize& requestedSize, const QString& query);
    QMutex m_mutex;
    QHash<QString, Drawn> m_drawn;
};
