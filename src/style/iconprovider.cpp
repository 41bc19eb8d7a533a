/*
 * Turns an icon address into an image: the id is split into a file name and an optional tint,
 * looked up among the images already drawn, and otherwise rendered from the SVG resource and kept.
 * Requests share that cache, and a mutex guards it.
 */
#include "style/iconprovider.h"

#include <QPainter>
#include <QSvgRenderer>

IconProvider::IconProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

QImage IconProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize) {
    // A file name of the icon folder, nothing else, and maybe its tint.
    const qsizetype query = id.indexOf(QLatin1Char('?'));
    const QString file = query < 0 ? id : id.left(query);
    if (file.isEmpty() || file.contains(QLatin1Char('/')) || file.contains(QLatin1Char('\\')))
        return {};
    // The whole id goes in, tint included, so each colour and size has its own entry:
    // "a.svg?tint=ff112233" at 24 by 0 becomes "a.svg?tint=ff112233@24x0".
    const QString key = id + QLatin1Char('@') + QString::number(requestedSize.width()) + QLatin1Char('x') +
                        QString::number(requestedSize.height());
    // Held through the drawing too: requests can come from several threads, and another one
    // inserting or clearing would invalidate `found`.
    QMutexLocker lock(&m_mutex);
    auto found = m_drawn.constFind(key);
    if (found == m_drawn.constEnd()) {
        if (m_drawn.size() >= kKeptImages)
            m_drawn.clear();
        found = m_drawn.insert(key, draw(file, requestedSize, query < 0 ? QString() : id.mid(query + 1)));
    }
    if (size && !found->image.isNull())
        *size = found->natural;
    return found->image;
}

IconProvider::Drawn IconProvider::draw(const QString& id, const QSize& requestedSize, const QString& query) {
    QSvgRenderer svg(QStringLiteral(":/icons/") + id);
    if (!svg.isValid())
        return {};
    QSize natural = svg.defaultSize();
    if (natural.isEmpty())
        natural = QSize(24, 24);
    // Within the asked size, keeping the drawing's proportions (one side
    // given: the other follows).
    QSize target = natural;
    // With a 20 by 10 drawing, asking for 40 by 40 gives 40 by 20, and asking for width 40 alone
    // gives height 10 * 40 / 20 = 20.
    if (requestedSize.width() > 0 && requestedSize.height() > 0)
        target = natural.scaled(requestedSize, Qt::KeepAspectRatio);
    else if (requestedSize.width() > 0)
        target = QSize(requestedSize.width(), qMax(1, natural.height() * requestedSize.width() / natural.width()));
    else if (requestedSize.height() > 0)
        target = QSize(qMax(1, natural.width() * requestedSize.height() / natural.height()), requestedSize.height());
    QImage image(target, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    svg.render(&painter, QRectF(QPointF(0, 0), QSizeF(target)));
    // The tint takes the drawing's coverage: "tint=" and eight hex digits
    // (alpha first); anything else leaves the drawing as it is.
    if (query.startsWith(QLatin1String("tint=")) && query.size() == 13) {
        bool ok = false;
        const QRgb tint = query.mid(5).toUInt(&ok, 16);
        // SourceIn below multiplies the tint by the alpha already painted, so a tint of alpha 0
        // would wipe the drawing out.
        if (ok && qAlpha(tint) > 0) {
            painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
            painter.fillRect(image.rect(), QColor::fromRgba(tint));
        }
    }
    return {image, natural};
}
