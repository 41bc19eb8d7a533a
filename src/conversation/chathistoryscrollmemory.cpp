// Where the list was left: the opening reads the rows around the message that
// was at the top of the view and puts it back at its place (or at the saved
// offset, or at the end); leaving saves the position, or clears it near the end.
#include <algorithm>
#include <limits>

#include "chat_service/chatservice.h"
#include "conversation/chathistorylistcontroller.h"

// ---- opening

void ChatHistoryListController::loadInitial() {
    if (!m_service)
        return;
    MessageStore& store = m_service->store();
    // Left at a message the cache still holds: the rows around it.
    if (const std::optional<MessageStore::ScrollAnchor> anchor = store.scrollAnchor(m_chatId)) {
        const std::optional<Around> around = rowsAround(anchor->messageId);
        if (around && std::any_of(around->rows.cbegin(), around->rows.cend(),
                                  [&](const Message& m) { return m.id == anchor->messageId; })) {
            m_failedClientIds = store.failedClientIds(m_chatId);
            m_openAt = anchor;
            replaceSpan(around->rows, around->olderCached, around->newerCached);
            return;
        }
    } else {
        m_openOffset = store.scrollPosition(m_chatId);
    }
    const std::optional<MessageStore::Span> newest =
        store.messagesBefore(m_chatId, std::numeric_limits<qint64>::max(), m_window);
    const std::optional<QList<Message>> local =
        newest ? store.optimisticMessages(m_chatId) : std::optional<QList<Message>>();
    if (!newest || !local)
        return;
    m_failedClientIds = store.failedClientIds(m_chatId);
    replaceSpan(newest->messages + *local, !newest->reachedEnd, false);
}

// ---- the first positioning and leaving

void ChatHistoryListController::layoutReady() {
    if (m_hasScrolledInitially || m_messages.isEmpty() || m_viewHeight <= 0)
        return;
    m_hasScrolledInitially = true;
    restoreScrollPosition();
}

bool ChatHistoryListController::opensAtEnd() const { return !m_hasScrolledInitially && !m_openAt && !m_openOffset; }

void ChatHistoryListController::restoreScrollPosition() {
    const int r = m_openAt ? rowOfId(m_openAt->messageId) : -1;
    if (r >= 0)
        emit rowPositionRequested(r, m_openAt->offset);
    else if (m_openOffset)
        emit contentOffsetRequested(*m_openOffset);
    else
        emit scrollToEndRequested(false);
    m_openAt.reset();
    m_openOffset.reset();
}

void ChatHistoryListController::leaving() {
    if (!m_service)
        return;
    // The place the screen goes away with is the one saved: a motion still
    // running (the wheel's steps run out over a second or more, creeping a
    // row or two at the end) stops now rather than under the leaving screen.
    emit motionStopRequested();
    if (isNearBottom()) {
        m_service->store().clearScrollPosition(m_chatId);
        return;
    }
    // Against a message of the service: a send in flight gets another id.
    std::optional<MessageStore::ScrollAnchor> anchor;
    if (m_topId && *m_topId > 0 && rowOfId(*m_topId) >= 0)
        anchor = MessageStore::ScrollAnchor{*m_topId, m_topOffset};
    m_service->store().saveScrollPosition(m_contentY, m_chatId, anchor);
}
