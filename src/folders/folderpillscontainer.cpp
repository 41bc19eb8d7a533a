/*
 * Holds the order, selection, edit mode and geometry of a tab strip and publishes them as rows for
 * a view. The owner's state comes in through apply, while clicks, drags and measured widths change
 * the local state and publish the rows again. In edit mode a press becomes a lift, by time or by
 * distance, then moves that swap neighbours, then a drop. The dragged order stays local until the
 * owner ends edit mode, when apply reports it. Scrolling to the selected tab after a change of
 * state or size is put off to the next event-loop turn, so that many changes cause one scroll.
 */
#include "folders/folderpillscontainer.h"

#include <QTimer>
#include <algorithm>

#include "platform/clock.h"

namespace {
const QString kId = QStringLiteral("id");
const QString kTitle = QStringLiteral("title");
constexpr qreal kDefaultWidth = 60;
}  // namespace

FolderPillsContainer::FolderPillsContainer(QObject* parent)
    : QObject(parent),
      m_pills({"id", "title", "selected", "slotX", "slotWidth", "lifted", "wiggling", "wiggleOffset"}) {}

FolderPillsContainer::~FolderPillsContainer() = default;

QStringList FolderPillsContainer::currentIds() const {
    QStringList out;
    for (const FolderPillItem& it : m_items)
        out << it.id;
    return out;
}

void FolderPillsContainer::apply(const QVariantList& items, const QString& selectedId, bool isEditing) {
    QList<FolderPillItem> list;
    for (const QVariant& v : items) {
        const QVariantMap m = v.toMap();
        list.push_back({m.value(kId).toString(), m.value(kTitle).toString()});
    }
    apply(list, selectedId, isEditing);
}

// Example: the owner gave A, B, C and the user dragged to B, A, C. Another apply of A, B, C while
// editing keeps B, A, C. When edit mode ends with A, B, C, the strip takes the owner's order again
// and reorderRequested carries B, A, C.
void FolderPillsContainer::apply(const QList<FolderPillItem>& items, const QString& selectedId, bool isEditing) {
    // Taken before m_items is replaced below, since the dragged order would otherwise be lost
    // before it can be reported.
    const QStringList stripOrder = currentIds();
    const bool wasEditing = m_editing;
    bool itemsDiffer = items != m_items;
    // While edit mode goes on, an owner list that has not changed since the
    // last apply is the same tabs in the owner's older order: the order the
    // user has dragged stays.
    if (itemsDiffer && wasEditing && isEditing && items == m_ownerItems)
        itemsDiffer = false;
    const bool selectionChanged = selectedId != m_selectedId;
    m_ownerItems = items;

    if (itemsDiffer) {
        // A drag cannot outlive the pills it moves.
        if (!m_draggingId.isEmpty())
            endDragWithoutDrop();
        m_items = items;
    }
    m_editing = isEditing;
    m_selectedId = selectedId;
    if (!m_editing)
        cancelPressTimer();
    if (itemsDiffer)
        rebuild();
    // The rows carry the wiggle offsets, so these must be worked out before publishing.
    updateWiggle();
    publishRows();
    if (itemsDiffer || selectionChanged || wasEditing != isEditing)
        emit stateChanged();

    if (wasEditing && !isEditing) {
        QStringList given;
        for (const FolderPillItem& it : items)
            given << it.id;
        // Only ids are compared, so a changed title asks for no reorder, and an owner that already
        // passes the dragged order gets no request.
        if (given != stripOrder)
            emit reorderRequested(stripOrder);
    }

    if (itemsDiffer || selectionChanged || wasEditing != isEditing)
        scheduleScroll();
}

void FolderPillsContainer::scheduleScroll() {
    // Calls made while a scroll is pending fold into it. The target is worked out when the timer
    // fires, from the widths and selection of that moment.
    if (m_scrollPending)
        return;
    m_scrollPending = true;
    QPointer<FolderPillsContainer> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self)
            return;
        self->m_scrollPending = false;
        self->scrollSelectedIntoView();
    });
}

void FolderPillsContainer::rebuild() {
    ++m_rebuilds;
    emit rebuilt();
}

void FolderPillsContainer::publishRows() {
    // A view measures a tab while its row is being published (a new title
    // gives a new width at once); publishing again from inside would leave
    // the rows after it with the places of the older widths. Such a call is
    // noted, and the rows are published again once this pass is done, until
    // every place follows from the widths known at the end.
    if (m_publishing) {
        m_publishAgain = true;
        return;
    }
    m_publishing = true;
    do {
        m_publishAgain = false;
        QList<QVariantMap> rows;
        qreal x = 0;
        // Widths 50 and 80 put the second tab at 50 in normal mode and at 54 in edit mode. slotX()
        // must follow the same rule, as hit tests and scrolling use it.
        const qreal gap = m_editing ? kPillSpacing : 0;
        for (const FolderPillItem& it : std::as_const(m_items)) {
            const qreal width = itemWidth(it.id);
            rows.push_back({{kId, it.id},
                            {kTitle, it.title},
                            {QStringLiteral("selected"), it.id == m_selectedId},
                            {QStringLiteral("slotX"), x},
                            {QStringLiteral("slotWidth"), width},
                            {QStringLiteral("lifted"), it.id == m_draggingId},
                            {QStringLiteral("wiggling"), m_wiggleOffsets.contains(it.id)},
                            {QStringLiteral("wiggleOffset"), m_wiggleOffsets.value(it.id, 0)}});
            x += width + gap;
        }
        m_pills.setRows(rows);
    } while (m_publishAgain);
    m_publishing = false;
    emit layoutChanged();
}

// ---- geometry

void FolderPillsContainer::setItemWidth(const QString& id, qreal width) {
    // Ignoring an unchanged width is what lets the repeat loop in publishRows end once the view
    // reports the same sizes. The -1 default lets a first measurement equal to the default width
    // still be stored.
    if (width <= 0 || m_widths.value(id, -1) == width)
        return;
    m_widths.insert(id, width);
    publishRows();
    // Measured tabs move the selected one: keep it in view.
    scheduleScroll();
}

qreal FolderPillsContainer::itemWidth(const QString& id) const { return m_widths.value(id, kDefaultWidth); }

qreal FolderPillsContainer::slotX(int index) const {
    const qreal gap = m_editing ? kPillSpacing : 0;
    qreal x = 0;
    for (int i = 0; i < index && i < m_items.size(); ++i)
        x += itemWidth(m_items.at(i).id) + gap;
    return x;
}

// Counts no gap after the last tab.
qreal FolderPillsContainer::contentWidth() const {
    if (m_items.isEmpty())
        return 0;
    const int last = int(m_items.size()) - 1;
    return slotX(last) + itemWidth(m_items.at(last).id);
}

void FolderPillsContainer::setViewportWidth(qreal width) {
    if (width == m_viewportWidth)
        return;
    m_viewportWidth = width;
    emit viewportWidthChanged();
    scheduleScroll();
}

void FolderPillsContainer::setContentX(qreal x) {
    if (x == m_contentX)
        return;
    m_contentX = x;
    emit contentXChanged();
}

// Never below 0, so content narrower than the strip does not scroll and the clamps that use this
// as upper bound have a valid range.
qreal FolderPillsContainer::maxContentX() const { return std::max<qreal>(0, contentWidth() - m_viewportWidth); }

std::optional<qreal> FolderPillsContainer::scrollTarget() const {
    const qreal w = m_viewportWidth;
    if (w <= 0)
        return std::nullopt;
    int index = -1;
    for (int i = 0; i < m_items.size(); ++i) {
        if (m_items.at(i).id == m_selectedId) {
            index = i;
            break;
        }
    }
    // The lifted pill is not in the row; it is no target.
    if (index < 0 || m_items.at(index).id == m_draggingId)
        return std::nullopt;
    const qreal centre = slotX(index) + itemWidth(m_items.at(index).id) / 2;
    // In a strip 200 wide over content 300 wide, a tab centred at 150 scrolls to 50. One centred
    // at 20 would give -80 and is held at 0.
    return std::clamp(centre - w / 2, qreal(0), maxContentX());
}

void FolderPillsContainer::scrollSelectedIntoView() {
    if (const std::optional<qreal> x = scrollTarget())
        emit scrollRequested(*x);
}

// ---- normal mode

void FolderPillsContainer::selectIndex(int index) {
    if (index < 0 || index >= m_items.size())
        return;
    impact(QStringLiteral("light"));
    // The selection changes here without waiting for the owner. An apply that later confirms the
    // same id counts as no change and starts no second scroll.
    m_selectedId = m_items.at(index).id;
    publishRows();
    emit stateChanged();
    scrollSelectedIntoView();
    emit selectRequested(m_selectedId);
}

void FolderPillsContainer::selectNeighbour(int delta) {
    if (m_items.isEmpty() || !m_draggingId.isEmpty())
        return;
    int index = -1;
    for (int i = 0; i < m_items.size(); ++i)
        if (m_items.at(i).id == m_selectedId)
            index = i;
    // With no selected tab, either direction picks the first one. There is no wrap-around at the
    // ends.
    const int next = index < 0 ? 0 : index + delta;
    if (next < 0 || next >= m_items.size() || next == index)
        return;
    selectIndex(next);
}

void FolderPillsContainer::pressSegments() {
    cancelPressTimer();
    // The release needs this flag to select a tab, and the timer needs it to ask for edit mode.
    // Cancelling the press clears it and so stops both.
    m_segmentsPressed = true;
    m_longPressFired = false;
    if (m_editing)
        return;
    m_pressTimer = Clock::singleShot(kEditLongPress, this, [this] {
        if (!m_segmentsPressed)
            return;
        m_longPressFired = true;
        requestEditMode();
    });
}

void FolderPillsContainer::cancelSegmentsPress() {
    m_segmentsPressed = false;
    cancelPressTimer();
}

void FolderPillsContainer::releaseSegments(int index) {
    // Both flags are read before the press is cleared. A release after the long press has fired
    // selects nothing.
    const bool wasLong = m_longPressFired;
    const bool wasPressed = m_segmentsPressed;
    cancelSegmentsPress();
    m_longPressFired = false;
    if (wasPressed && !wasLong)
        selectIndex(index);
}

void FolderPillsContainer::requestEditMode() {
    if (m_editing)
        return;
    impact(QStringLiteral("medium"));
    emit editModeRequested();
}

// The segments' long press and the pill lift share this one timer, so starting either press ends
// the wait of the other.
void FolderPillsContainer::cancelPressTimer() {
    if (m_pressTimer) {
        m_pressTimer->stop();
        m_pressTimer->deleteLater();
    }
    m_pressTimer = nullptr;
}

// ---- edit mode

void FolderPillsContainer::pressPill(const QString& id) {
    cancelPressTimer();
    if (!m_editing || !m_draggingId.isEmpty())
        return;
    m_pressedPill = id;
    m_pressTimer = Clock::singleShot(kLiftPress, this, [this] {
        if (!m_pressedPill.isEmpty() && m_draggingId.isEmpty())
            pickUp(m_pressedPill);
    });
}

void FolderPillsContainer::movePill(qreal contentPointX, qreal visibleX, bool beyondDragDistance) {
    if (m_pressedPill.isEmpty() || !m_editing)
        return;
    if (m_draggingId.isEmpty()) {
        // Small moves before the lift are ignored, so a slightly shaky click still counts as a
        // click.
        if (!beyondDragDistance)
            return;
        cancelPressTimer();
        if (!pickUp(m_pressedPill))
            return;
    }
    dragTo(contentPointX, visibleX);
}

void FolderPillsContainer::releasePill(bool cancelled) {
    cancelPressTimer();
    const QString pressed = m_pressedPill;
    m_pressedPill.clear();
    // A lifted pill is dropped where it stands even when the gesture is cancelled. Cancelling only
    // keeps a pill that was not lifted from being selected.
    if (!m_draggingId.isEmpty()) {
        stopAutoScroll();
        drop();
        return;
    }
    if (cancelled || pressed.isEmpty() || !m_editing)
        return;
    // A pill only clicked selects its tab.
    for (int i = 0; i < m_items.size(); ++i) {
        if (m_items.at(i).id == pressed) {
            selectIndex(i);
            return;
        }
    }
}

bool FolderPillsContainer::pickUp(const QString& id) {
    if (!m_editing || !m_draggingId.isEmpty())
        return false;
    int index = -1;
    for (int i = 0; i < m_items.size(); ++i)
        if (m_items.at(i).id == id)
            index = i;
    if (index < 0)
        return false;
    impact(QStringLiteral("medium"));
    m_draggingId = id;
    // The lifted pill starts at its own slot, so it does not jump before the first move.
    m_dragX = slotX(index);
    publishRows();
    emit dragChanged();
    return true;
}

void FolderPillsContainer::dragTo(qreal contentPointX, qreal visibleX) {
    if (m_draggingId.isEmpty())
        return;
    // Centres the pill on the pointer: at content x 200, a pill 60 wide has its left edge at 170.
    m_dragX = contentPointX - itemWidth(m_draggingId) / 2;
    emit dragChanged();
    checkSwap(contentPointX);
    updateAutoScroll(visibleX, m_viewportWidth);
}

// Takes the first pill from the left whose centre the point has passed, and makes one move per
// call. With three pills 60 wide the centres are 30, 94 and 158. The third pill dragged to 20 goes
// straight to index 0, while the first dragged to 170 goes to index 1 and needs another call to
// reach index 2.
void FolderPillsContainer::checkSwap(qreal p) {
    if (m_draggingId.isEmpty())
        return;
    int s = -1;
    for (int i = 0; i < m_items.size(); ++i)
        if (m_items.at(i).id == m_draggingId)
            s = i;
    if (s < 0)
        return;
    int target = -1;
    for (int k = 0; k < m_items.size(); ++k) {
        if (k == s)
            continue;
        const qreal centre = slotX(k) + itemWidth(m_items.at(k).id) / 2;
        if ((k < s && p < centre) || (k > s && p > centre)) {
            target = k;
            break;
        }
    }
    if (target < 0)
        return;
    moveItem(s, target);
    impact(QStringLiteral("light"));
}

// The list and the model take the same move, then publishing gives the new places. m_ownerItems
// stays as it was, which is how apply recognises the owner's older order.
void FolderPillsContainer::moveItem(int from, int to) {
    m_items.move(from, to);
    m_pills.moveRow(from, to);
    publishRows();
}

// In a strip 400 wide, x 35 gives -4.5 and x 365 gives 4.5. Beyond either edge the fraction is
// capped at 1, so the speed stays within 9.
qreal FolderPillsContainer::autoScrollSpeed(qreal x, qreal w) {
    qreal fraction = 0;
    qreal direction = 0;
    if (x < kEdgeZone) {
        fraction = (kEdgeZone - x) / kEdgeZone;
        direction = -1;
    } else if (x > w - kEdgeZone) {
        fraction = (x - (w - kEdgeZone)) / kEdgeZone;
        direction = 1;
    }
    return kMaxAutoScrollSpeed * direction * std::min<qreal>(fraction, 1);
}

void FolderPillsContainer::updateAutoScroll(qreal visibleX, qreal visibleWidth) {
    const qreal speed = autoScrollSpeed(visibleX, visibleWidth);
    if (speed == 0) {
        stopAutoScroll();
        return;
    }
    const bool was = autoScrolling();
    // Only stores the distance per tick, which autoScrollTick applies. The signal marks the start
    // and the stop, not a change of speed.
    m_autoScrollVelocity = speed;
    if (!was)
        emit autoScrollChanged();
}

void FolderPillsContainer::autoScrollTick() {
    if (m_draggingId.isEmpty() || m_autoScrollVelocity == 0) {
        stopAutoScroll();
        return;
    }
    const qreal x0 = m_contentX;
    const qreal x = std::clamp(x0 + m_autoScrollVelocity, qreal(0), maxContentX());
    // At the end of the content the velocity is kept, so autoScrolling stays true until the
    // pointer leaves the zone or the drag ends.
    if (x == x0)
        return;
    setContentX(x);
    // The pill moves by the distance really scrolled, which keeps it under a resting pointer. From
    // 95 with speed 9 and a limit of 100, both move by 5.
    m_dragX += x - x0;
    emit dragChanged();
    checkSwap(m_dragX + itemWidth(m_draggingId) / 2);
}

void FolderPillsContainer::stopAutoScroll() {
    if (m_autoScrollVelocity == 0)
        return;
    m_autoScrollVelocity = 0;
    emit autoScrollChanged();
}

void FolderPillsContainer::drop() {
    if (m_draggingId.isEmpty())
        return;
    // Cleared before the wiggle update, so the dropped pill gets a phase again. The owner is not
    // told of the new order here.
    m_draggingId.clear();
    impact(QStringLiteral("light"));
    updateWiggle();
    publishRows();
    emit dragChanged();
}

// Publishes nothing itself: apply, its caller, publishes the rows after replacing the items.
// Clearing the pressed pill keeps further moves of the same gesture from lifting it again.
void FolderPillsContainer::endDragWithoutDrop() {
    stopAutoScroll();
    m_pressedPill.clear();
    m_draggingId.clear();
    emit dragChanged();
}

void FolderPillsContainer::updateWiggle() {
    // The pills in row order, the lifted one last; every fifth pill starts
    // in step again.
    QStringList order;
    for (const FolderPillItem& it : m_items)
        if (it.id != m_draggingId)
            order << it.id;
    if (!m_draggingId.isEmpty())
        order << m_draggingId;
    m_wiggleOffsets.clear();
    if (!m_editing)
        return;
    // Offsets run 0, 0.04, 0.08, 0.12, 0.16 and then 0 again. The lifted pill gets no entry, so
    // its row is published as not wiggling.
    for (int i = 0; i < order.size(); ++i)
        if (order.at(i) != m_draggingId)
            m_wiggleOffsets.insert(order.at(i), (i % 5) * kWiggleStep);
}

void FolderPillsContainer::impact(const QString& style) {
    // Any style other than medium counts as light.
    if (style == QLatin1String("medium"))
        ++m_mediumImpacts;
    else
        ++m_lightImpacts;
    emit impactOccurred(style);
}
