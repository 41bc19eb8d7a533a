/*
 * Holds the selection of a chat list in edit mode and runs the bulk actions on it. toggle() and
 * select() build the selection, trigger() turns a bar button's key into an action, and the delete
 * waits for confirmBulkDelete(). changed tells of the state behind the bar, rowsChanged that rows
 * need redrawing. Without a chat service the bulk actions change nothing but the selection.
 */
#include "chat_list/chatlisteditmode.h"

#include <QVariantMap>
#include <algorithm>
#include <utility>

#include "chat_list/chatlistactions.h"

namespace {
const QString kRead = QStringLiteral("read_all");
const QString kArchive = QStringLiteral("archive_chat");
const QString kUnarchive = QStringLiteral("unarchive");
const QString kDelete = QStringLiteral("delete");

QVariantMap action(const QString& key, const char* symbol, bool destructive) {
    return {{QStringLiteral("key"), key},
            {QStringLiteral("symbol"), QString::fromLatin1(symbol)},
            {QStringLiteral("destructive"), destructive}};
}
}  // namespace

ChatListEditMode::ChatListEditMode(List list, QObject* parent) : QObject(parent), m_list(list) {}

// m_chatService is not checked here, so a caller has to make sure it is set. The result refers to
// the service's own list and is no snapshot.
const QList<ChatListItem>& ChatListEditMode::rows() const {
    return m_list == List::Chats ? m_chatService->chats() : m_chatService->archivedChats();
}

void ChatListEditMode::changeSelection(QSet<QString> ids) {
    m_selected = std::move(ids);
    emit changed();
    emit rowsChanged();
}

void ChatListEditMode::setEditing(bool editing) {
    if (editing == m_isEditing)
        return;
    m_isEditing = editing;
    emit changed();
    emit rowsChanged();
}

void ChatListEditMode::finishEditing() {
    // The selection is cleared directly, not through changeSelection(), so both changes go out
    // with a single pair of signals.
    m_selected.clear();
    m_isEditing = false;
    emit changed();
    emit rowsChanged();
}

void ChatListEditMode::toggleEditing() {
    if (m_isEditing)
        finishEditing();
    else
        setEditing(true);
}

QStringList ChatListEditMode::selectedIdList() const {
    QStringList ids(m_selected.begin(), m_selected.end());
    ids.sort();
    return ids;
}

void ChatListEditMode::toggle(const QString& chatId) {
    QSet<QString> ids = m_selected;
    // remove() returns false when the id was not selected, and only then is it added.
    if (!ids.remove(chatId))
        ids.insert(chatId);
    changeSelection(std::move(ids));
}

void ChatListEditMode::select(const QStringList& chatIds) {
    if (!m_isEditing)
        return;
    QSet<QString> ids = m_selected;
    for (const QString& id : chatIds)
        ids.insert(id);
    changeSelection(std::move(ids));
}

void ChatListEditMode::setShowBulkDeleteAlert(bool show) {
    if (show == m_showBulkDeleteAlert)
        return;
    m_showBulkDeleteAlert = show;
    emit changed();
}

QVariantList ChatListEditMode::actions() const {
    return {action(kRead, "checkmark.message", false),
            m_list == List::Chats ? action(kArchive, "archivebox", false)
                                  : action(kUnarchive, "tray.and.arrow.up", false),
            action(kDelete, "trash", true)};
}

void ChatListEditMode::trigger(const QString& key) {
    if (key == kRead)
        bulkRead();
    else if (key == (m_list == List::Chats ? kArchive : kUnarchive))
        bulkMove();
    else if (key == kDelete)
        setShowBulkDeleteAlert(true);
}

QCoro::Task<> ChatListEditMode::performBulkRead() {
    if (m_chatService) {
        for (const QString& id : std::as_const(m_selected)) {
            // The list is asked for again for each id, because modifyArchivedChat() below changes
            // it and an iterator from an earlier round could no longer be used.
            const QList<ChatListItem>& chats = rows();
            const auto it = std::find_if(chats.begin(), chats.end(), [&](const ChatListItem& c) { return c.id == id; });
            if (it == chats.end())
                continue;
            m_chatService->markRead(id, it->messageSeq);
            // The read chats lose their badges here too, and so does the
            // archive row's sum on the chats tab.
            if (m_list == List::Archive)
                m_chatService->modifyArchivedChat(id, [](ChatListItem& chat) { chat.unreadCount = 0; });
        }
    }
    changeSelection({});
    co_return;
}

QCoro::Task<> ChatListEditMode::performBulkMove() {
    // The copy has to come first, since changeSelection() replaces the set the move works on.
    const QSet<QString> ids = m_selected;
    changeSelection({});
    // Kept in a local so that the callback does not need this object once the coroutine waits.
    const bool archive = m_list == List::Chats;
    auto run = ChatListActions::runTogether(m_chatService, ids, [archive](ChatService& service, const QString& id) {
        return archive ? service.archiveChat(id) : service.unarchiveChat(id);
    });
    co_await run;
}

QCoro::Task<> ChatListEditMode::performBulkDelete() {
    // Takes the ids and empties the selection in one step. rowsChanged follows only after the new
    // list is set: with b selected, the rows a, b, c become a, c before the server calls start.
    const QSet<QString> ids = std::exchange(m_selected, {});
    emit changed();
    QPointer<ChatService> service(m_chatService);
    if (!service)
        co_return;
    QList<ChatListItem> kept;
    for (const ChatListItem& chat : rows())
        if (!ids.contains(chat.id))
            kept.append(chat);
    if (m_list == List::Chats)
        service->setChats(kept);
    else
        service->setArchivedChats(kept);
    emit rowsChanged();
    auto run = ChatListActions::runTogether(service, ids, [](ChatService& service, const QString& id) {
        return service.leaveChat(id);
    });
    co_await run;
}

void ChatListEditMode::bulkRead() { performBulkRead(); }
void ChatListEditMode::bulkMove() { performBulkMove(); }

void ChatListEditMode::confirmBulkDelete() {
    setShowBulkDeleteAlert(false);
    performBulkDelete();
}
