/*
 * Serves SVG icons from the application's resources as images drawn at the requested size.
 * requestImage checks the name, then looks in a cache keyed by name and size, and calls draw only
 * on a miss. A mutex guards the cache, since Qt Quick may request images from several threads.
 */
#include "app/iconprovider.h"

#include <QPainter>
#include <QSvgRenderer>

IconProvider::IconProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

QImage IconProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize) {
    // A file name of the icon folder, nothing else.
    if (id.isEmpty() || id.contains(QLatin1Char('/')) || id.contains(QLatin1Char('\\')))
        return {};
    const QString key = id + QLatin1Char('@') + QString::number(requestedSize.width()) + QLatin1Char('x') +
                        QString::number(requestedSize.height());
    // Held until return, because found points into the cache and another request could clear it.
    QMutexLocker lock(&m_mutex);
    auto found = m_drawn.constFind(key);
    if (found == m_drawn.constEnd()) {
        // A full cache is emptied whole, before the insert, so found stays valid.
        if (m_drawn.size() >= kKeptImages)
            m_drawn.clear();
        // A failed drawing is kept too, as a null image, so a bad name is not parsed again.
        found = m_drawn.insert(key, draw(id, requestedSize));
    }
    if (size && !found->image.isNull())
        *size = found->natural;
    return found->image;
}

IconProvider::Drawn IconProvider::draw(const QString& id, const QSize& requestedSize) {
    QSvgRenderer svg(QStringLiteral(":/icons/") + id);
    if (!svg.isValid())
        return {};
    QSize natural = svg.defaultSize();
    // This also keeps the divisions below from dividing by zero.
    if (natural.isEmpty())
        natural = QSize(24, 24);
    // Within the asked size, keeping the drawing's proportions (one side
    // given: the other follows).
    QSize target = natural;
    // A 24x12 drawing asked for at 100x100 becomes 100x50; with only width 100 given, the height
    // is 12 * 100 / 24 = 50.
    if (requestedSize.width() > 0 && requestedSize.height() > 0)
        target = natural.scaled(requestedSize, Qt::KeepAspectRatio);
    else if (requestedSize.width() > 0)
        target = QSize(requestedSize.width(), qMax(1, natural.height() * requestedSize.width() / natural.width()));
    else if (requestedSize.height() > 0)
        target = QSize(qMax(1, natural.width() * requestedSize.height() / natural.height()), requestedSize.height());
    QImage image(target, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, which would show wherever the icon paints nothing.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    svg.render(&painter, QRectF(QPointF(0, 0), QSizeF(target)));
    return {image, natural};
}
