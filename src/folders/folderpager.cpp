/*
 * Keeps one page per item id and settles which page is on screen. An update replaces the item
 * list, hands the kept pages their items again and then brings the current page in line with the
 * owner's selection, with pageShown telling the view which way to move. A completed swipe runs the
 * other way: the current page changes first, and the owner hears of it on a later event-loop turn.
 */
#include "folders/folderpager.h"

#include <QPointer>
#include <QTimer>
#include <cmath>

namespace {
const QString kId = QStringLiteral("id");
const QString kItem = QStringLiteral("pageItem");
const QString kPlace = QStringLiteral("place");
}  // namespace

FolderPager::FolderPager(QObject* parent) : QObject(parent), m_pages({"id", "pageItem", "place"}) {}

void FolderPager::setEdgeZoneWidth(qreal width) {
    if (width == m_edgeZone)
        return;
    m_edgeZone = width;
    emit edgeZoneWidthChanged();
}

void FolderPager::update(const QVariantList& items, const QString& selectedId) {
    QStringList ids;
    m_items.clear();
    for (const QVariant& v : items) {
        const QString id = v.toMap().value(kId).toString();
        // The first item with an id wins, so ids a, b, a give a place 0 and b place 1.
        if (m_items.contains(id))
            continue;
        ids << id;
        m_items.insert(id, v);
    }
    const bool changed = ids != m_ids;
    m_ids = ids;
    m_selectedId = selectedId;
    if (changed)
        emit itemsChanged();
    // Kept pages get their new items and places before the selection is settled, so a pageShown
    // sent from there finds them up to date.
    refreshHosts();
    syncSelection();
}

void FolderPager::update(const QStringList& ids, const QString& selectedId) {
    QVariantList items;
    for (const QString& id : ids)
        items << QVariantMap{{kId, id}};
    update(items, selectedId);
}

void FolderPager::host(const QString& id) {
    const int row = m_pages.indexOf(id);
    const QVariantMap values{{kId, id}, {kItem, m_items.value(id)}, {kPlace, int(m_ids.indexOf(id))}};
    if (row >= 0) {
        m_pages.update(row, values);
    } else {
        QList<QVariantMap> rows = m_pages.rows();
        rows << values;
        m_pages.setRows(rows);
        ++m_made;
    }
    ++m_refreshes[id];
}

void FolderPager::refreshHosts() {
    for (int row = 0; row < m_pages.count(); ++row) {
        const QString id = m_pages.rows().at(row).value(kId).toString();
        if (m_items.contains(id)) {
            host(id);
        } else {
            // Its item has left: the page stays kept but has no place.
            m_pages.update(row, {{kPlace, -1}});
        }
    }
}

// An empty list leaves the current page alone. So does a selected id that is not among the items,
// as long as the current page still has its item.
void FolderPager::syncSelection() {
    if (m_ids.isEmpty())
        return;
    // The page on screen lost its item: show the selected item's page, else
    // the first, in place.
    if (!m_currentId.isEmpty() && !m_ids.contains(m_currentId)) {
        installInitialPage();
        return;
    }
    if (m_selectedId == m_currentId)
        return;
    const qsizetype shown = m_ids.indexOf(m_currentId);
    const qsizetype target = m_ids.indexOf(m_selectedId);
    if (shown >= 0 && target >= 0) {
        host(m_selectedId);
        // Going from place 0 to place 2 gives direction 1, and from 2 to 0 gives -1.
        show(m_selectedId, shown >= target ? -1 : 1, true);
    } else if (m_currentId.isEmpty()) {
        installInitialPage();
    }
}

void FolderPager::installInitialPage() {
    if (m_ids.isEmpty())
        return;
    const QString id = m_ids.contains(m_selectedId) ? m_selectedId : m_ids.first();
    host(id);
    show(id, 0, false);
}

void FolderPager::show(const QString& id, int direction, bool animated) {
    m_currentId = id;
    emit currentChanged();
    emit pageShown(id, direction, animated);
}

QString FolderPager::pageBefore(const QString& id) {
    const qsizetype i = m_ids.indexOf(id);
    // Neighbours are offered only for a page that is already kept. Asking also makes the
    // neighbour's page, so the view can draw it during a swipe.
    if (i <= 0 || m_pages.indexOf(id) < 0)
        return {};
    host(m_ids.at(i - 1));
    return m_ids.at(i - 1);
}

QString FolderPager::pageAfter(const QString& id) {
    const qsizetype i = m_ids.indexOf(id);
    if (i < 0 || i + 1 >= m_ids.size() || m_pages.indexOf(id) < 0)
        return {};
    host(m_ids.at(i + 1));
    return m_ids.at(i + 1);
}

void FolderPager::finishSwipe(bool completed, const QString& landedId) {
    if (!completed || landedId.isEmpty() || !m_ids.contains(landedId))
        return;
    // The current page is set before the owner is told. When the owner's update then brings the
    // same id, syncSelection finds nothing to do and the page is not shown twice.
    if (m_currentId != landedId) {
        m_currentId = landedId;
        emit currentChanged();
    }
    if (m_selectedId == landedId)
        return;
    QPointer<FolderPager> self(this);
    QTimer::singleShot(0, this, [self, landedId] {
        if (self)
            emit self->selectedIdWritten(landedId);
    });
}

bool FolderPager::blocks(qreal vx, qreal vy, qreal x, qreal width) const {
    // With a width of 400 and a zone of 80, a leftward drag at x 321 is blocked and one at x 320
    // is not.
    return vx < 0 && std::abs(vx) >= std::abs(vy) && x > width - m_edgeZone;
}
