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
        if (m_isEditing)
            toggle(chat.id);
        else if (m_hasNavigator)
            emit pushChat(chat.id, chat.displayName(currentUserId()));
    });
    connect(&m_rows, &ChatListController::actionRequested, this, &ArchiveViewModel::rowAction);
}

void ArchiveViewModel::setChatService(ChatService* service) {
    if (service == m_chatService)
        return;
    for (const auto& c : std::as_const(m_serviceConnections))
        disconnect(c);
    m_serviceConnections.clear();
    m_chatService = service;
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

void ArchiveViewModel::setHasNavigator(bool has) {
    if (has == m_hasNavigator)
        return;
    m_hasNavigator = has;
    emit hasNavigatorChanged();
}

QString ArchiveViewModel::currentUserId() const {
    if (m_authService)
        return m_authService->currentUserId();
    return m_chatService ? m_chatService->currentUserId().value_or(QString()) : QString();
}

bool ArchiveViewModel::isEmpty() const { return !m_chatService || m_chatService->archivedChats().isEmpty(); }

QStringList ArchiveViewModel::selectedIdList() const {
    QStringList ids(m_selected.begin(), m_selected.end());
    ids.sort();
    return ids;
}

void ArchiveViewModel::setShowBulkDeleteAlert(bool show) {
    if (show == m_showBulkDeleteAlert)
        return;
    m_showBulkDeleteAlert = show;
    emit stateChanged();
}

void ArchiveViewModel::toggleEditing() {
    m_isEditing = !m_isEditing;
    if (!m_isEditing)
        m_selected.clear();
    emit stateChanged();
    scheduleRefresh();
}

void ArchiveViewModel::toggle(const QString& chatId) {
    if (!m_selected.remove(chatId))
        m_selected.insert(chatId);
    emit stateChanged();
    scheduleRefresh();
}

QCoro::Task<> ArchiveViewModel::performBulkRead() {
    if (m_chatService) {
        for (const QString& id : std::as_const(m_selected)) {
            const int row = m_chatService->archivedChatsModel()->indexOf(id);
            if (row < 0)
                continue;
            m_chatService->markRead(id, m_chatService->archivedChats().at(row).messageSeq);
            // The read chats lose their badges here too, and so does the tab's sum.
            m_chatService->modifyArchivedChat(id, [](ChatListItem& chat) { chat.unreadCount = 0; });
        }
    }
    m_selected.clear();
    emit stateChanged();
    scheduleRefresh();
    co_return;
}

QCoro::Task<> ArchiveViewModel::performBulkUnarchive() {
    const QSet<QString> ids = std::exchange(m_selected, {});
    emit stateChanged();
    scheduleRefresh();
    auto run = ChatListActions::runTogether(m_chatService, ids, [](ChatService& service, const QString& id) {
        return service.unarchiveChat(id);
    });
    co_await run;
}

QCoro::Task<> ArchiveViewModel::performBulkDelete() {
    const QSet<QString> ids = std::exchange(m_selected, {});
    emit stateChanged();
    QPointer<ChatService> service(m_chatService);
    if (!service)
        co_return;
    QList<ChatListItem> kept;
    for (const ChatListItem& chat : service->archivedChats())
        if (!ids.contains(chat.id))
            kept.append(chat);
    service->setArchivedChats(kept);
    scheduleRefresh();
    auto run = ChatListActions::runTogether(service, ids, [](ChatService& service, const QString& id) {
        return service.leaveChat(id);
    });
    co_await run;
}

void ArchiveViewModel::bulkRead() { performBulkRead(); }
void ArchiveViewModel::bulkUnarchive() { performBulkUnarchive(); }

void ArchiveViewModel::confirmBulkDelete() {
    setShowBulkDeleteAlert(false);
    performBulkDelete();
}

void ArchiveViewModel::rowAction(const QString& action, const ChatListItem& chat) {
    if (action == QLatin1String("delete")) {
        m_chatToDelete = chat;
        emit stateChanged();
        return;
    }
    runAction(action, chat);
}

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
    scheduleRefresh();
}

void ArchiveViewModel::refresh() {
    if (m_chatService)
        m_chatService->fetchArchivedChats();
}

void ArchiveViewModel::scheduleRefresh() {
    if (!m_refreshTimer->isActive())
        m_refreshTimer->start();
}

void ArchiveViewModel::refreshNow() {
    m_refreshTimer->stop();
    m_rows.setCurrentUserId(currentUserId());
    m_rows.setEditingFolders(m_isEditing);
    m_rows.setSelectedChatIds(m_selected);
    m_rows.applyState(m_chatService ? m_chatService->archivedChats() : QList<ChatListItem>(), {}, 0, false);
    emit stateChanged();
}
