// How a change notice of the cache becomes rows: what changed in place, what
// goes in and where, what falls beyond the shown span, what goes, and what
// the view does after (follow the end, count the arrivals, keep the message
// at its top); read marks and the chat's row redraw the rows.
#include <QHash>
#include <QPair>
#include <QSet>
#include <algorithm>
#include <limits>
#include <utility>

#include "chat_service/chatservice.h"
#include "conversation/chathistorylistcontroller.h"

namespace {
// Rows run in the cache's order: service messages by id, then the sends in
// flight by creation time.
bool before(const Message& a, const Message& b) {
    const bool aLocal = a.id < 0;
    const bool bLocal = b.id < 0;
    if (aLocal != bLocal)
        return bLocal;
    if (!aLocal)
        return a.id < b.id;
    if (a.createdAt != b.createdAt)
        return a.createdAt < b.createdAt;
    return a.id < b.id;
}
}  // namespace

// ---- change notices

int ChatHistoryListController::insertPosition(const Message& m) const {
    return int(std::lower_bound(m_messages.cbegin(), m_messages.cend(), m, before) - m_messages.cbegin());
}

bool ChatHistoryListController::applySingle(const MessageChange& change, const QSet<QString>& oldFailed) {
    if (change.messages.size() != 1 || !change.removed.isEmpty() || change.readMarks || change.page)
        return false;
    const Message& m = change.messages.first();
    int r = -1;
    if (change.replaced.size() == 2) {
        if (change.replaced.at(1) != m.id || rowOfId(m.id) >= 0)
            return false;
        r = rowOfId(change.replaced.at(0));
        if (r < 0)
            return false;
        const bool fits = (r == 0 || before(m_messages.at(r - 1), m)) &&
                          (r + 1 == int(m_messages.size()) || before(m, m_messages.at(r + 1)));
        if (!fits)
            return false;
    } else if (change.replaced.isEmpty()) {
        r = rowOfId(m.id);
        if (r < 0)
            return false;
        const bool failedChanged =
            m.clientId && oldFailed.contains(*m.clientId) != m_failedClientIds.contains(*m.clientId);
        if (m_messages.at(r) == m && !failedChanged)
            return true;
    } else {
        return false;
    }
    const bool sameId = m_messages.at(r).id == m.id;
    m_messages[r] = m;
    m_ids[size_t(r)] = m.id;
    m_rows[size_t(r)].reset();
    emit dataChanged(index(r), index(r));
    if (sameId) {
        // A reply shows the text it quotes when the list has it.
        for (int i = 0; i < int(m_messages.size()); ++i) {
            const Message& reply = m_messages.at(i);
            if (!reply.replyTo && reply.replyToMessageId && *reply.replyToMessageId == m.id) {
                m_rows[size_t(i)].reset();
                emit dataChanged(index(i), index(i));
            }
        }
    } else if (r == 0) {
        updateRetention();
    }
    return true;
}

bool ChatHistoryListController::belongs(const Message& m) const {
    if (m.id < 0)
        return !m_newerCached;
    const std::optional<qint64> first = firstServiceId();
    const std::optional<qint64> last = lastServiceId();
    if (!first || !last)
        return !m_newerCached;
    if (m.id < *first)
        return !m_olderCached;
    if (m.id > *last)
        return !m_newerCached;
    return true;
}

ChatHistoryListController::Applied ChatHistoryListController::apply(QList<Message> incoming,
                                                                    const QList<qint64>& removedIds,
                                                                    const QList<qint64>& replaced) {
    Applied out;
    QHash<qint64, int> incomingAt;
    for (int i = 0; i < int(incoming.size()); ++i)
        incomingAt.insert(incoming.at(i).id, i);

    // A confirmed send: the stored message takes the row of its copy where it
    // sorts there, else the copy goes and the stored message is inserted.
    QSet<qint64> goes(removedIds.cbegin(), removedIds.cend());
    QList<QPair<qint64, Message>> inPlace;
    for (qsizetype i = 0; i + 1 < replaced.size(); i += 2) {
        const qint64 oldId = replaced.at(i);
        const qint64 newId = replaced.at(i + 1);
        const int r = rowOfId(oldId);
        if (r < 0)
            continue;
        const auto at = incomingAt.constFind(newId);
        if (at == incomingAt.cend() || rowOfId(newId) >= 0) {
            goes.insert(oldId);
            continue;
        }
        const Message& real = incoming.at(*at);
        const bool fits = (r == 0 || before(m_messages.at(r - 1), real)) &&
                          (r + 1 == int(m_messages.size()) || before(real, m_messages.at(r + 1)));
        if (fits) {
            inPlace.append({oldId, real});
            incomingAt.remove(newId);
        } else {
            goes.insert(oldId);
        }
    }

    // Removals, as runs from the bottom up.
    if (!goes.isEmpty()) {
        QList<int> rows;
        for (qint64 id : std::as_const(goes)) {
            const int r = rowOfId(id);
            if (r >= 0)
                rows << r;
        }
        std::sort(rows.begin(), rows.end());
        for (qsizetype i = rows.size() - 1; i >= 0;) {
            qsizetype first = i;
            while (first > 0 && rows.at(first - 1) == rows.at(first) - 1)
                --first;
            removeRowRange(rows.at(first), rows.at(i));
            i = first - 1;
        }
    }

    QSet<qint64> changedIds;
    for (const auto& [oldId, real] : std::as_const(inPlace)) {
        const int r = rowOfId(oldId);
        if (r < 0)
            continue;
        m_messages[r] = real;
        m_ids[size_t(r)] = real.id;
        markChanged(r);
    }

    // Changes in place and new rows, in row order; rows that fall into the
    // same gap go in as one run.
    QList<Message> pending;
    pending.reserve(incoming.size());
    for (auto it = incomingAt.cbegin(); it != incomingAt.cend(); ++it)
        pending << incoming.at(it.value());
    std::sort(pending.begin(), pending.end(), before);
    // New arrivals: past the newest service row there was, or new sends.
    const std::optional<qint64> oldLast = lastServiceId();
    QList<Message> run;
    int runAt = -1;
    const auto flush = [&] {
        if (run.isEmpty())
            return;
        insertRun(runAt, run);
        out.insertedAny = true;
        for (const Message& m : std::as_const(run)) {
            changedIds.insert(m.id);
            if (m.id < 0 || !oldLast || m.id > *oldLast)
                out.appended << m;
        }
        run.clear();
    };
    for (const Message& m : std::as_const(pending)) {
        const int r = rowOfId(m.id);
        if (r >= 0) {
            if (!(m_messages.at(r) == m)) {
                m_messages[r] = m;
                markChanged(r);
                changedIds.insert(m.id);
            }
            continue;
        }
        if (!belongs(m)) {
            // Beyond the shown end: still counted when it is new.
            const bool isNew = m.id < 0 ? !m_optimisticKnown.contains(m.id) : m.id > m_newestKnown;
            if (m_newerCached && isNew) {
                if (m.id < 0)
                    m_optimisticKnown.insert(m.id);
                else
                    m_newestKnown = m.id;
                out.beyond << m;
            }
            continue;
        }
        const int at = insertPosition(m);
        if (!run.isEmpty() && at == runAt) {
            run << m;
            continue;
        }
        flush();
        runAt = insertPosition(m);
        run << m;
    }
    flush();

    // A reply shows the text it quotes when the list has it.
    if (!changedIds.isEmpty())
        for (int r = 0; r < int(m_messages.size()); ++r) {
            const Message& m = m_messages.at(r);
            if (!m.replyTo && m.replyToMessageId && changedIds.contains(*m.replyToMessageId))
                markChanged(r);
        }
    return out;
}

void ChatHistoryListController::messagesDidChange(const QVariantMap& info) {
    const bool chatChanged = refreshChat();
    if (!m_service)
        return;
    MessageStore& store = m_service->store();
    const MessageChange change = MessageChange::fromUserInfo(info);
    m_context.reset();
    if (!chatChanged && change.carriesMessages) {
        const QSet<QString> oldFailed = m_failedClientIds;
        for (const QString& clientId : change.failed)
            m_failedClientIds.insert(clientId);
        for (const QString& clientId : change.cleared)
            m_failedClientIds.remove(clientId);
        if (applySingle(change, oldFailed))
            return;
        m_failedClientIds = oldFailed;
    }
    const int countBefore = int(m_messages.size());
    const bool near = isNearBottom();
    const bool lowerHalf = m_contentHeight <= m_viewHeight || m_contentY + m_viewHeight / 2 >= m_contentHeight / 2;

    QList<Message> incoming;
    QList<qint64> removed = change.removed;
    bool readFailed = !change.described;
    const QSet<QString> oldFailed = m_failedClientIds;
    if (change.carriesMessages) {
        // The notice carries the stored messages and their failed marks.
        incoming = change.messages;
        for (const QString& clientId : change.failed)
            m_failedClientIds.insert(clientId);
        for (const QString& clientId : change.cleared)
            m_failedClientIds.remove(clientId);
    } else if (change.described) {
        QList<qint64> wanted = change.stored;
        for (qsizetype i = 1; i < change.replaced.size(); i += 2)
            wanted << change.replaced.at(i);
        if (!wanted.isEmpty()) {
            const std::optional<QList<Message>> read = store.messagesWithIds(m_chatId, wanted);
            if (!read)
                return;
            incoming = *read;
            // What was asked and not read is deleted or hidden.
            QSet<qint64> got;
            for (const Message& m : std::as_const(incoming)) {
                got.insert(m.id);
                if (m.clientId)
                    readFailed = true;
            }
            for (qint64 id : std::as_const(wanted))
                if (!got.contains(id))
                    removed << id;
        }
        for (qint64 id : std::as_const(wanted))
            readFailed = readFailed || id < 0;
        for (qint64 id : std::as_const(change.removed))
            readFailed = readFailed || id < 0;
        for (qint64 id : std::as_const(change.replaced))
            readFailed = readFailed || id < 0;
    } else {
        // A notice that does not say what changed: the shown span is read
        // again and compared.
        std::optional<MessageStore::Span> span;
        const std::optional<qint64> first = firstServiceId();
        if (!first)
            span = store.messagesBefore(m_chatId, std::numeric_limits<qint64>::max(), m_window);
        else
            span = store.messagesAfter(m_chatId, *first - 1, m_maxRows);
        if (!span)
            return;
        incoming = span->messages;
        if (!m_newerCached) {
            const std::optional<QList<Message>> local = store.optimisticMessages(m_chatId);
            if (!local)
                return;
            incoming += *local;
        }
        QSet<qint64> fresh;
        for (const Message& m : std::as_const(incoming))
            fresh.insert(m.id);
        // Rows past a read that stopped at its limit are not judged.
        const qint64 lastFresh = span->messages.isEmpty() || span->reachedEnd ? std::numeric_limits<qint64>::max()
                                                                             : span->messages.last().id;
        for (const Message& m : std::as_const(m_messages))
            if (!fresh.contains(m.id) && !(m.id >= 0 && m.id > lastFresh))
                removed << m.id;
    }

    if (readFailed)
        m_failedClientIds = store.failedClientIds(m_chatId);

    const int topRowBefore = m_topId ? rowOfId(*m_topId) : -1;
    const Applied applied = apply(incoming, removed, change.replaced);

    if (chatChanged || change.readMarks) {
        m_changed.clear();
        rowsChangedInPlace();
    } else if (oldFailed != m_failedClientIds) {
        for (int r = 0; r < int(m_messages.size()); ++r) {
            const std::optional<QString>& clientId = m_messages.at(r).clientId;
            if (clientId && oldFailed.contains(*clientId) != m_failedClientIds.contains(*clientId))
                markChanged(r);
        }
    }
    flushChanged();

    // Rows beyond the bound go at the end away from the view.
    trimSpan(!near && !lowerHalf);
    updateRetention();
    if (int(m_messages.size()) != countBefore)
        emit countChanged();
    // Rows put in front of the one at the top of the view (an older page).
    if (topRowBefore >= 0 && rowOfId(*m_topId) > topRowBefore)
        keepTopMessage();

    if (countBefore == 0 && !m_messages.isEmpty()) {
        emit scrollToEndRequested(false);
        return;
    }
    bool own = false;
    int others = 0;
    const auto tally = [&](const QList<Message>& added) {
        for (const Message& m : added) {
            if (m.senderId && *m.senderId == m_myId)
                own = true;
            else
                ++others;
        }
    };
    if (!change.page)
        tally(applied.appended);
    const bool ownBeyond = std::any_of(applied.beyond.cbegin(), applied.beyond.cend(), [&](const Message& m) {
        return m.senderId && *m.senderId == m_myId;
    });
    if (!change.page)
        tally(applied.beyond);
    if (ownBeyond) {
        // An own message while older rows are shown: back to the end.
        jumpToNewest();
        setUnread(0);
        return;
    }
    if (applied.appended.isEmpty() && applied.beyond.isEmpty())
        return;
    if (change.page)
        return;
    if (!m_newerCached && (own || near)) {
        emit scrollToEndRequested(false);
        setUnread(0);
    } else {
        setUnread(m_unreadWhileScrolled + others);
    }
}

bool ChatHistoryListController::refreshChat() {
    if (!m_service)
        return false;
    for (const ChatListItem& c : m_service->chats())
        if (c.id == m_chatId) {
            if (m_chat && *m_chat == c)
                return false;
            m_chat = c;
            m_context.reset();
            return true;
        }
    return false;
}

void ChatHistoryListController::readReceiptDidChange() {
    refreshChat();
    rowsChangedInPlace();
}
