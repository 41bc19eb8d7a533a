// The span of the chat the list holds and how it moves: rows read in at
// either end (from the cache, else an older page from the service) while the
// user moves the list, the message at the top of the view kept in place when
// rows go in in front of it, rows far from the view dropped, and the jumps
// (to the newest rows, to a message) with the scroll-down button and badge.
#include <algorithm>
#include <limits>

#include "chat_service/chatservice.h"
#include "conversation/chathistorylistcontroller.h"
#include "platform/clock.h"

// ---- the span

void ChatHistoryListController::trimSpan(bool keepTop) {
    // With 300 rows and a limit of 250, keepTop removes rows 250 to 299; otherwise rows 0 to 49
    // go.
    const int excess = int(m_messages.size()) - m_maxRows;
    if (excess <= 0)
        return;
    if (keepTop) {
        const int from = m_maxRows;
        // What is known of the newest end is noted before the rows go, since their ids cannot be
        // read afterwards. Ids above this mark, or sends not in the set, can later be told apart
        // as new arrivals.
        if (m_service)
            m_newestKnown = std::max(m_newestKnown, m_service->store().lastMessageSeq(m_chatId));
        for (int r = from; r < int(m_messages.size()); ++r) {
            const qint64 id = m_messages.at(r).id;
            if (id < 0)
                m_optimisticKnown.insert(id);
            else
                m_newestKnown = std::max(m_newestKnown, id);
        }
        removeRowRange(from, int(m_messages.size()) - 1);
        m_newerCached = true;
        updateScrollDownButton();
    } else {
        removeRowRange(0, excess - 1);
        m_olderCached = true;
    }
}

// The old rows go before the new ones are inserted at 0, so the two spans never mix. The flags are
// set before the scroll-down button is updated, because isNearBottom() answers from m_newerCached
// first.
void ChatHistoryListController::replaceSpan(const QList<Message>& rows, bool olderCached, bool newerCached) {
    m_context.reset();
    if (!m_messages.isEmpty())
        removeRowRange(0, int(m_messages.size()) - 1);
    m_olderCached = olderCached;
    m_newerCached = newerCached;
    // The noted sends belonged to the former span. The newest known id is taken afresh only when
    // the new span stops short of the end, as it matters only then.
    m_optimisticKnown.clear();
    if (newerCached && m_service)
        m_newestKnown = m_service->store().lastMessageSeq(m_chatId);
    insertRun(0, rows);
    updateRetention();
    emit countChanged();
    updateScrollDownButton();
}

// Both reads must succeed before anything changes; if either fails, the list keeps its rows and no
// scrolling is requested.
void ChatHistoryListController::jumpToNewest() {
    if (!m_service)
        return;
    MessageStore& store = m_service->store();
    // The largest possible id as the upper bound leaves no stored message out, so this gives the
    // last m_window of them.
    const std::optional<MessageStore::Span> newest =
        store.messagesBefore(m_chatId, std::numeric_limits<qint64>::max(), m_window);
    const std::optional<QList<Message>> local =
        newest ? store.optimisticMessages(m_chatId) : std::optional<QList<Message>>();
    if (!newest || !local)
        return;
    replaceSpan(newest->messages + *local, !newest->reachedEnd, false);
    emit scrollToEndRequested(false);
}

std::optional<ChatHistoryListController::Around> ChatHistoryListController::rowsAround(qint64 id) const {
    if (!m_service)
        return std::nullopt;
    MessageStore& store = m_service->store();
    // The bound is exclusive, hence id + 1: for message 500 this reads up to 50 rows ending with
    // 500 itself, and the next read gives up to 50 rows after it.
    const std::optional<MessageStore::Span> older = store.messagesBefore(m_chatId, id + 1, kInitialWindow / 2);
    const std::optional<MessageStore::Span> newer = store.messagesAfter(m_chatId, id, kInitialWindow / 2);
    const std::optional<QList<Message>> local = store.optimisticMessages(m_chatId);
    if (!older || !newer || !local)
        return std::nullopt;
    Around around{older->messages + newer->messages, !older->reachedEnd, !newer->reachedEnd};
    // Sends in flight stand after the newest stored message. Added to a span that stops earlier,
    // they would hide the gap between.
    if (newer->reachedEnd)
        around.rows += *local;
    return around;
}

// Returns true only when the cache holds still more older rows. If the last 20 cached rows were
// just inserted, the result is false and loadOlderMessages() goes on to ask the service, starting
// from the new first row.
bool ChatHistoryListController::loadOlderFromCache() {
    const std::optional<qint64> first = firstServiceId();
    if (!m_service || !first)
        return false;
    const std::optional<MessageStore::Span> older = m_service->store().messagesBefore(m_chatId, *first, kPageStep);
    if (!older)
        return false;
    m_olderCached = !older->reachedEnd;
    insertRun(0, older->messages);
    // The view is at the top here, so surplus rows are taken from the bottom.
    trimSpan(true);
    updateRetention();
    emit countChanged();
    // The height last reported no longer fits the rows. Until the view reports a different one,
    // setViewport() reads nothing more in, otherwise the same position near the top would fetch
    // page after page.
    m_staleHeight = m_contentHeight;
    m_viewStale = !older->messages.isEmpty();
    // Comes after both the insertion and the trimming, so the row number it sends is final: a top
    // message at row 3 is at row 53 once 50 rows went in.
    keepTopMessage();
    return !older->reachedEnd;
}

void ChatHistoryListController::loadNewerFromCache() {
    const std::optional<qint64> last = lastServiceId();
    // Without a stored message among the rows there is no id to read on from, so the span is
    // replaced by the newest rows.
    if (!m_service || !last) {
        jumpToNewest();
        return;
    }
    MessageStore& store = m_service->store();
    const std::optional<MessageStore::Span> newer = store.messagesAfter(m_chatId, *last, kPageStep);
    if (!newer)
        return;
    QList<Message> rows = newer->messages;
    if (newer->reachedEnd) {
        const std::optional<QList<Message>> local = store.optimisticMessages(m_chatId);
        // Leaves before any row or flag has changed, so a later scroll can try the same page
        // again.
        if (!local)
            return;
        rows += *local;
        m_newerCached = false;
        m_optimisticKnown.clear();
    }
    insertRun(int(m_messages.size()), rows);
    // Reading downwards, the surplus is at the top; those rows can be read again from the cache.
    trimSpan(false);
    updateRetention();
    emit countChanged();
    m_staleHeight = m_contentHeight;
    m_viewStale = !rows.isEmpty();
    keepTopMessage();
}

// Clearing the user's scrolling is what stops the chain: the motion caused by this request reaches
// setViewport() without counting as the user's. If the top message was itself trimmed away, no
// position is requested.
void ChatHistoryListController::keepTopMessage() {
    m_userScrolling = false;
    const int r = m_topId ? rowOfId(*m_topId) : -1;
    if (r >= 0)
        emit rowPositionRequested(r, m_topOffset);
}

// The retained start only moves to lower ids. After 400 was retained, a span starting at 350
// lowers it, while one starting at 500 after trimming changes nothing, so older rows already read
// stay covered.
void ChatHistoryListController::updateRetention() {
    const std::optional<qint64> first = firstServiceId();
    if (!m_service || !first || (m_retainedFrom && *m_retainedFrom <= *first))
        return;
    m_retainedFrom = first;
    m_service->store().retainFrom(m_chatId, first);
}

// ---- geometry

void ChatHistoryListController::setViewport(double contentY, double contentHeight, double viewHeight) {
    m_contentY = contentY;
    m_contentHeight = contentHeight;
    m_viewHeight = viewHeight;
    // Only a changed height proves that the view has laid out the new rows; a report of the old
    // height leaves paging on hold.
    if (m_viewStale && contentHeight != m_staleHeight)
        m_viewStale = false;
    updateScrollDownButton();
    if (m_messages.isEmpty() || !m_hasScrolledInitially || m_viewStale)
        return;
    // Only the user's own scrolling reads rows in, or rows that do not fill
    // the view (there is nothing to scroll then) of a chat (the made-up rows
    // drawn ahead of any chat have none).
    if (m_chatId.isEmpty() || (!m_userScrolling && m_contentHeight > m_viewHeight))
        return;
    // One report reads at one end at most, and the older end goes first. In short lists both ends
    // can lie within the trigger distance.
    if (m_contentY < kPagingTrigger && !m_isLoadingMore && (m_hasMoreMessages || m_olderCached))
        loadOlderMessages();
    else if (m_newerCached && m_contentHeight - m_contentY - m_viewHeight < kPagingTrigger)
        loadNewerFromCache();
}

void ChatHistoryListController::setTopMessage(qint64 id, double offset) {
    m_topId = id;
    m_topOffset = offset;
}

void ChatHistoryListController::setUserScrolling(bool on) { m_userScrolling = on; }

bool ChatHistoryListController::isNearBottom() const {
    // Newer rows that are not shown: the end of the chat is further down.
    if (m_newerCached)
        return false;
    // Rows that fit the view have no further down to go, whatever offset is reported.
    if (m_contentHeight <= m_viewHeight)
        return true;
    return m_contentHeight - m_contentY - m_viewHeight < kNearBottom;
}

// ---- scroll-down button and badge

void ChatHistoryListController::updateScrollDownButton() {
    const bool show = !isNearBottom() && !m_messages.isEmpty();
    if (show != m_scrollDownVisible) {
        m_scrollDownVisible = show;
        emit scrollDownVisibleChanged();
    }
    // Reaching the bottom, or an empty list, also clears the count of messages that arrived
    // meanwhile.
    if (!show)
        setUnread(0);
}

void ChatHistoryListController::setUnread(int value) {
    if (value == m_unreadWhileScrolled)
        return;
    m_unreadWhileScrolled = value;
    emit unreadWhileScrolledChanged();
}

// While newer rows are left out, the end of the list is not the end of the chat, so the span is
// replaced and shown without animation; otherwise the view glides to its end.
void ChatHistoryListController::scrollDownTapped() {
    if (m_newerCached)
        jumpToNewest();
    else if (!m_messages.isEmpty())
        emit scrollToEndRequested(true);
    setUnread(0);
}

// ---- paging

void ChatHistoryListController::loadOlderMessages() {
    // Rows the cache still holds come from it; the service is asked once it
    // has no whole page left.
    if (m_olderCached && loadOlderFromCache())
        return;
    if (!m_hasMoreMessages)
        return;
    // The first positive id is the oldest stored message shown. A list of sends in flight alone
    // has none, and no older page is asked for.
    qint64 anchor = 0;
    for (const Message& m : m_messages)
        if (m.id > 0) {
            anchor = m.id;
            break;
        }
    if (anchor == 0)
        return;
    // Set before the task starts, because a coroutine runs at once up to its first suspension:
    // without a service it would finish, clearing the flag, before a later line could set it.
    m_isLoadingMore = true;
    emit isLoadingMoreChanged();
    pageTask(anchor);
}

// Settles only the paging flags; the fetched rows reach the list through the cache's change
// notices. Without a service the answer is "no more", which ends paging through the service.
QCoro::Task<> ChatHistoryListController::pageTask(qint64 anchor) {
    QPointer<ChatHistoryListController> self(this);
    bool more = false;
    if (m_service) {
        auto fetch = m_service->fetchMessages(m_chatId, anchor, std::nullopt);
        more = co_await fetch;
    }
    // The controller may have been destroyed while the fetch was awaited, so no member is touched
    // before this check.
    if (!self)
        co_return;
    if (m_hasMoreMessages != more) {
        m_hasMoreMessages = more;
        emit hasMoreMessagesChanged();
    }
    m_isLoadingMore = false;
    emit isLoadingMoreChanged();
}

// ---- jump

void ChatHistoryListController::scrollToMessage(qint64 id, int retriesLeft) {
    const int r = rowOfId(id);
    if (r >= 0) {
        emit scrollToRowRequested(r);
        QPointer<ChatHistoryListController> self(this);
        // The highlight waits 0.35 seconds so that the animated scroll can bring the row into view
        // first.
        Clock::singleShot(0.35, this, [self, r] {
            if (self)
                emit self->highlightRequested(r);
        });
        return;
    }
    // The count bounds the search: each fetch uses one up, and at zero a message still not among
    // the rows is given up.
    if (retriesLeft < 1 || m_messages.isEmpty())
        return;
    if (m_service && id > 0 && (m_olderCached || m_newerCached)) {
        MessageStore& store = m_service->store();
        const std::optional<QList<Message>> cached = store.messagesWithIds(m_chatId, {id});
        if (cached && !cached->isEmpty()) {
            // Cached beyond the shown rows: the span moves to it.
            if (const std::optional<Around> around = rowsAround(id)) {
                replaceSpan(around->rows, around->olderCached, around->newerCached);
                // The count is passed on unchanged since nothing was fetched; the message is now
                // among the rows, so this call ends in the branch above.
                scrollToMessage(id, retriesLeft);
            }
            return;
        }
        if (m_olderCached) {
            // Older than anything cached: pages come from the service before
            // the oldest cached row.
            const std::optional<MessageStore::Span> oldest = store.messagesAfter(m_chatId, -1, kInitialWindow);
            const std::optional<QList<Message>> local = store.optimisticMessages(m_chatId);
            if (!oldest || !local || oldest->messages.isEmpty())
                return;
            QList<Message> rows = oldest->messages;
            if (oldest->reachedEnd)
                rows += *local;
            replaceSpan(rows, false, !oldest->reachedEnd);
        }
    }
    // The first row is read here, after a possible change of span, so the fetch continues from the
    // oldest cached row and not from where the view was.
    jumpFetch(id, m_messages.first().id, retriesLeft);
}

// The fetch's result is ignored: whether the message came is found out by looking for it again.
// Starting with 3 retries, scrollToMessage() runs with 3, 2, 1 and 0 left, which allows three
// fetches.
QCoro::Task<> ChatHistoryListController::jumpFetch(qint64 target, qint64 firstId, int retriesLeft) {
    QPointer<ChatHistoryListController> self(this);
    if (m_service) {
        auto fetch = m_service->fetchMessages(m_chatId, firstId, std::nullopt);
        co_await fetch;
    }
    if (!self)
        co_return;
    Clock::singleShot(0.2, this, [self, target, retriesLeft] {
        if (self)
            self->scrollToMessage(target, retriesLeft - 1);
    });
}
