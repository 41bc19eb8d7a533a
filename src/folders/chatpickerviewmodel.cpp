/*
 * Keeps a set of ticked chats and turns the chat list into rows for a picker. A change of the
 * service, its chat list, the search, the ticks or the disabled ids runs refresh(), which rebuilds
 * the rows from filtered(). The selection is held apart from the rows, so searching never alters
 * it.
 */
#include "folders/chatpickerviewmodel.h"

#include "chat_service/chatservice.h"
#include "platform/bidi.h"

ChatPickerViewModel::ChatPickerViewModel(QObject* parent) : QObject(parent) {}

void ChatPickerViewModel::setChatService(ChatService* service) {
    if (m_chat == service)
        return;
    // Without this the former service's list would go on triggering refresh() here.
    if (m_chat)
        m_chat->chatsModel()->disconnect(this);
    m_chat = service;
    if (m_chat)
        followRows(m_chat->chatsModel(), this, [this] { refresh(); });
    refresh();
    emit chatServiceChanged();
}

void ChatPickerViewModel::setTitle(const QString& title) {
    if (title == m_title)
        return;
    m_title = title;
    emit titleChanged();
}

void ChatPickerViewModel::setInitial(const QStringList& ids) {
    m_initial = ids;
    m_selected.clear();
    // Keeps the first of repeated ids, so [a, b, a] selects [a, b]; initial() still returns the
    // list as given.
    for (const QString& id : ids)
        if (!m_selected.contains(id))
            m_selected << id;
    refresh();
    emit selectionChanged();
}

void ChatPickerViewModel::setDisabledIds(const QStringList& ids) {
    m_disabled = ids;
    refresh();
    emit selectionChanged();
}

void ChatPickerViewModel::setSearch(const QString& search) {
    if (search == m_search)
        return;
    m_search = search;
    refresh();
    emit searchChanged();
}

QString ChatPickerViewModel::nameOf(const ChatListItem& chat) const {
    return chat.displayName(m_chat ? m_chat->currentUserId().value_or(QString()) : QString());
}

QList<ChatListItem> ChatPickerViewModel::filtered() const {
    QList<ChatListItem> out;
    if (!m_chat)
        return out;
    // The search is matched against the plain name; the isolation for mixed text directions is
    // added only in the rows.
    for (const ChatListItem& c : m_chat->chats())
        if (m_search.isEmpty() || nameOf(c).contains(m_search, Qt::CaseInsensitive))
            out << c;
    return out;
}

void ChatPickerViewModel::refresh() {
    QList<QVariantMap> rows;
    QSet<QString> seen;
    for (const ChatListItem& c : filtered()) {
        // An id that occurs twice in the chat list gives one row, from its first occurrence.
        if (seen.contains(c.id))
            continue;
        seen.insert(c.id);
        rows << QVariantMap{{QStringLiteral("id"), c.id},
                            {QStringLiteral("name"), Bidi::isolate(nameOf(c))},
                            {QStringLiteral("ticked"), isTicked(c.id)},
                            {QStringLiteral("blocked"), isBlocked(c.id)}};
    }
    m_rows.setRows(rows);
}

void ChatPickerViewModel::toggle(const QString& id) {
    // A disabled chat that is already ticked does not count as blocked, so it can be unticked;
    // after that it is blocked and cannot be ticked again.
    if (isBlocked(id))
        return;
    if (m_selected.contains(id))
        m_selected.removeAll(id);
    else
        m_selected << id;
    refresh();
    emit selectionChanged();
}

void ChatPickerViewModel::done() {
    // The result goes out before closed(), so a receiver has the selection before the picker is
    // dismissed. cancel() sends closed() alone.
    emit finished(m_selected);
    emit closed();
}

void ChatPickerViewModel::cancel() { emit closed(); }
