#pragma once
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include "folders/keyedrowsmodel.h"

// The folder pager without its look: one page per item side by side, the
// page on screen, and the two-way selected id. FolderPagerView.qml draws the
// pages and the swipe; it asks here what to show.
//
// Pages are kept by item id: a page is made the first time its item is shown
// or offered as a neighbour and is never made again; every update hands each
// kept page its item afresh. `pages` lists the kept pages with their item
// (or none once the item has left) and their place among the items (-1 then).
class FolderPager : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // Rows: id, pageItem (the item as given, a map), place (index among the items, -1 when gone).
    Q_PROPERTY(KeyedRowsModel* pages READ pages CONSTANT)
    Q_PROPERTY(QString currentId READ currentId NOTIFY currentChanged)
    Q_PROPERTY(int currentIndex READ currentIndex NOTIFY currentChanged)
    Q_PROPERTY(int count READ count NOTIFY itemsChanged)
    Q_PROPERTY(qreal edgeZoneWidth READ edgeZoneWidth WRITE setEdgeZoneWidth NOTIFY edgeZoneWidthChanged)

public:
    explicit FolderPager(QObject* parent = nullptr);

    // Every update: the items (maps with an "id") and the selected id.
    Q_INVOKABLE void update(const QVariantList& items, const QString& selectedId);
    void update(const QStringList& ids, const QString& selectedId);

    KeyedRowsModel* pages() { return &m_pages; }
    QString currentId() const { return m_currentId; }
    int currentIndex() const { return m_ids.indexOf(m_currentId); }
    int count() const { return int(m_ids.size()); }
    QStringList ids() const { return m_ids; }
    qreal edgeZoneWidth() const { return m_edgeZone; }
    void setEdgeZoneWidth(qreal width);
    // How often a kept page has been handed its item.
    int refreshCount(const QString& id) const { return m_refreshes.value(id); }
    int pagesMade() const { return m_made; }

    // Neighbours of a shown page (no wrap-around); empty when there is none.
    Q_INVOKABLE QString pageBefore(const QString& id);
    Q_INVOKABLE QString pageAfter(const QString& id);

    // A swipe ended on the page of `landedId`: when completed, that page is
    // current and the selected id is written once, on the next event-loop turn.
    Q_INVOKABLE void finishSwipe(bool completed, const QString& landedId);

    // The right-edge blocker: a leftward, mostly horizontal drag whose point
    // lies strictly inside the zone along the right edge does not turn pages.
    Q_INVOKABLE bool blocks(qreal velocityX, qreal velocityY, qreal x, qreal width) const;

signals:
    // The view shows the page of `id`: direction -1 (back), 1 (forward) or 0
    // (in place, without animation).
    void pageShown(const QString& id, int direction, bool animated);
    // The owner's selected id is to become `id` (after a completed swipe).
    void selectedIdWritten(const QString& id);
    void currentChanged();
    void itemsChanged();
    void edgeZoneWidthChanged();

private:
    void host(const QString& id);
    void refreshHosts();
    void syncSelection();
    void installInitialPage();
    void show(const QString& id, int direction, bool animated);

    KeyedRowsModel m_pages;
    QStringList m_ids;
    QHash<QString, QVariant> m_items;
    QString m_selectedId;
    QString m_currentId;
    QHash<QString, int> m_refreshes;
    int m_made = 0;
    qreal m_edgeZone = 80;
};
