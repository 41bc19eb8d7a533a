/*
 * Keeps the rows of the archived chats in step with the chat service and carries out what the user
 * does to a row. Model changes, edit mode changes and a new service all lead to scheduleRefresh,
 * whose timer then runs refreshNow to hand the whole list to the row controller. Taps and row
 * actions come back from that controller: a tap toggles the selection or asks for navigation,
 * while an action runs as a coroutine on the service. Deleting is held in m_chatToDelete until it
 * is confirmed or cancelled.
 */
#include "chat_list/archiveviewmodel.h"

#include <QTimer>
#include <vector>

#include "chat_list/chatlistactions.h"
#include "chat_service/chatservice.h"
#include "session/authservice.h"

ArchiveViewModel::ArchiveViewModel(QObject* parent) : QObject(parent) {
    m_rows.setArchiveStyle(true);
    m_rows.setAllScope(false);
    m_refreshTimer = new QTimer(this);
    m_refreshTimer->setSingleShot(true);
    m_refreshTimer->setInterval(0);
    connect(m_refreshTimer, &QTimer::timeout, this, &ArchiveViewModel::refreshNow);
    connect(&m_rows, &ChatListController::chatTapped, this, [this](const ChatListItem& chat) {
        if (m_editMode.isEditing())
            m_editMode.toggle(chat.id);
        else if (m_hasNavigator)
            emit pushChat(chat.id, chat.displayName(currentUserId()));
    });
    connect(&m_rows, &ChatListController::actionRequested, this, &ArchiveViewModel::rowAction);
    connect(&m_editMode, &ChatListEditMode::changed, this, &ArchiveViewModel::stateChanged);
    connect(&m_editMode, &ChatListEditMode::rowsChanged, this, &ArchiveViewModel::scheduleRefresh);
}

void ArchiveViewModel::setChatService(ChatService* service) {
    if (service == m_chatService)
        return;
    // The stored handles cut exactly the links to the previous service's model; without this, its
    // changes would go on scheduling refreshes here.
    for (const auto& c : std::as_const(m_serviceConnections))
        disconnect(c);
    m_serviceConnections.clear();
    m_chatService = service;
    m_editMode.setChatService(service);
    if (service) {
        QAbstractItemModel* model = service->archivedChatsModel();
        const auto refresh = [this] { scheduleRefresh(); };
        m_serviceConnections << connect(model, &QAbstractItemModel::rowsInserted, this, refresh)
                             << connect(model, &QAbstractItemModel::rowsRemoved, this, refresh)
                             << connect(model, &QAbstractItemModel::rowsMoved, this, refresh)
                             << connect(model, &QAbstractItemModel::dataChanged, this, refresh)
                             << connect(model, &QAbstractItemModel::modelReset, this, refresh);
    }
    emit chatServiceChanged();
    scheduleRefresh();
}

void ArchiveViewModel::setAuthService(AuthService* service) {
    if (service == m_authService)
        return;
    m_authService = service;
    emit authServiceChanged();
    scheduleRefresh();
}

// Without a navigator, a tap outside edit mode does nothing.
void ArchiveViewModel::setHasNavigator(bool has) {
    if (has == m_hasNavigator)
        return;
    m_hasNavigator = has;
    emit hasNavigatorChanged();
}

// A set auth service decides alone, even when its id is empty; the chat service is asked only when
// there is none.
QString ArchiveViewModel::currentUserId() const {
    if (m_authService)
        return m_authService->currentUserId();
    return m_chatService ? m_chatService->currentUserId().value_or(QString()) : QString();
}

bool ArchiveViewModel::isEmpty() const { return !m_chatService || m_chatService->archivedChats().isEmpty(); }

void ArchiveViewModel::rowAction(const QString& action, const ChatListItem& chat) {
    if (action == QLatin1String("delete")) {
        // A second delete request before the answer replaces the chat held by the first.
        m_chatToDelete = chat;
        emit stateChanged();
        return;
    }
    runAction(action, chat);
}

// Both arguments are taken by value because the coroutine outlives the caller's references once it
// suspends. An action it doesn't know ends without effect.
QCoro::Task<> ArchiveViewModel::runAction(QString action, ChatListItem chat) {
    QPointer<ChatService> service(m_chatService);
    if (!service)
        co_return;
    if (action == QLatin1String("unarchive")) {
        auto run = ChatListActions::runOne(service, chat.id, [](ChatService& s, const QString& id) {
            return s.unarchiveChat(id);
        });
        co_await run;
    } else if (action == QLatin1String("mute") || action == QLatin1String("unmute")) {
        auto call = action == QLatin1String("mute") ? service->muteChat(chat.id, QStringLiteral("8h"))
                                                    : service->unmuteChat(chat.id);
        // The service may be destroyed during the wait, which turns the QPointer null, so it is
        // tested again before the refetch.
        if ((co_await call) && service) {
            auto refetch = service->fetchArchivedChats();
            co_await refetch;
        }
    } else if (action == QLatin1String("leave")) {
        auto run = ChatListActions::runOne(service, chat.id, [](ChatService& s, const QString& id) {
            return s.leaveChat(id);
        });
        co_await run;
    }
}

void ArchiveViewModel::confirmDelete() {
    if (!m_chatToDelete)
        return;
    // Copied before the reset destroys the held value. As it is then empty, a repeated
    // confirmation returns early and the chat is left only once.
    const ChatListItem chat = *m_chatToDelete;
    m_chatToDelete.reset();
    emit stateChanged();
    runAction(QStringLiteral("leave"), chat);
}

void ArchiveViewModel::cancelDelete() {
    if (!m_chatToDelete)
        return;
    m_chatToDelete.reset();
    emit stateChanged();
}

void ArchiveViewModel::appear() {
    refresh();
    // Shows the chats the service already holds, without waiting for the fetch.
    scheduleRefresh();
}

void ArchiveViewModel::refresh() {
    if (m_chatService)
        m_chatService->fetchArchivedChats();
}

// With an interval of 0 the timer fires from the event loop, so five rows changed in one go cause
// one refreshNow, not five.
void ArchiveViewModel::scheduleRefresh() {
    if (!m_refreshTimer->isActive())
        m_refreshTimer->start();
}

void ArchiveViewModel::refreshNow() {
    // Drops a pending refresh when this is called directly, since the rows are brought up to date
    // here.
    m_refreshTimer->stop();
    m_rows.setCurrentUserId(currentUserId());
    m_rows.setEditingFolders(m_editMode.isEditing());
    m_rows.setSelectedChatIds(m_editMode.selectedIds());
    m_rows.applyState(m_chatService ? m_chatService->archivedChats() : QList<ChatListItem>(), {}, 0, false);
    emit stateChanged();
}
