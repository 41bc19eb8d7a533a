#pragma once
#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <memory>
#include <optional>
#include <QtQml/qqmlregistration.h>

#include "chat_list/chatlistcontroller.h"
#include "chat_list/chatlisteditmode.h"
#include "chat_service/chatservice.h"
#include "session/authservice.h"
#include "chat_model/chatrecords.h"
#include "chat_model/folderrecords.h"
#include "session/users.h"

class QTimer;

// The chats tab: which content shows (empty state, one list, or a page per
// folder tab), the folder tabs and their order, the search over the list and
// the people search, its edit mode (selection and bulk actions), and the
// row actions with their confirmations. Each page's table is a
// ChatListController that this model keeps current. The global search and
// the profile push request come in as properties bound from the shell's
// navigation state; navigation goes out as push signals, only while the
// screen has a navigator.
class ChatsListViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(ChatService* chatService READ chatService WRITE setChatService NOTIFY chatServiceChanged)
    Q_PROPERTY(AuthService* authService READ authService WRITE setAuthService NOTIFY authServiceChanged)
    Q_PROPERTY(bool hasNavigator READ hasNavigator WRITE setHasNavigator NOTIFY hasNavigatorChanged)
    // The shell's global search, bound from its navigation state.
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(QString searchScope READ searchScope WRITE setSearchScope NOTIFY searchScopeChanged)
    Q_PROPERTY(bool isSearching READ isSearching WRITE setSearching NOTIFY isSearchingChanged)
    Q_PROPERTY(int profilePushRequest READ profilePushRequest WRITE setProfilePushRequest NOTIFY profilePushRequestChanged)
    Q_PROPERTY(QString profilePushUserId READ profilePushUserId WRITE setProfilePushUserId NOTIFY profilePushRequestChanged)

    Q_PROPERTY(QString currentUserId READ currentUserId NOTIFY stateChanged)
    // "empty", "pager" or "list"; "loading" while no rows are known yet
    Q_PROPERTY(QString content READ content NOTIFY stateChanged)
    // "bulk", "pills" or "none"
    Q_PROPERTY(QString bottomBar READ bottomBar NOTIFY stateChanged)
    Q_PROPERTY(bool showFolderEditButton READ showFolderEditButton NOTIFY stateChanged)
    Q_PROPERTY(bool showArchiveButton READ showArchiveButton NOTIFY stateChanged)
    Q_PROPERTY(int archivedUnread READ archivedUnread NOTIFY stateChanged)
    // [{id, title}] in display order: the pager's pages and the pills.
    Q_PROPERTY(QVariantList folderTabs READ folderTabs NOTIFY stateChanged)
    Q_PROPERTY(QString folderSelection READ folderSelection WRITE setFolderSelection NOTIFY stateChanged)
    Q_PROPERTY(int allFolderPosition READ allFolderPosition NOTIFY stateChanged)
    Q_PROPERTY(ChatListEditMode* editMode READ editMode CONSTANT)
    Q_PROPERTY(bool showNewChat READ showNewChat WRITE setShowNewChat NOTIFY stateChanged)
    Q_PROPERTY(QString chatToDeleteId READ chatToDeleteId NOTIFY stateChanged)
    Q_PROPERTY(QString folderPickerChatId READ folderPickerChatId NOTIFY stateChanged)
    Q_PROPERTY(QString folderPickerChatName READ folderPickerChatName NOTIFY stateChanged)
    Q_PROPERTY(int foundUserCount READ foundUserCount NOTIFY stateChanged)

public:
    explicit ChatsListViewModel(QObject* parent = nullptr);
    ~ChatsListViewModel() override;

    ChatService* chatService() const { return m_chatService.data(); }
    void setChatService(ChatService* service);
    AuthService* authService() const { return m_authService.data(); }
    void setAuthService(AuthService* service);
    bool hasNavigator() const { return m_hasNavigator; }
    void setHasNavigator(bool has);

    QString searchText() const { return m_searchText; }
    void setSearchText(const QString& text);
    QString searchScope() const { return m_searchScope; }
    void setSearchScope(const QString& scope);
    bool isSearching() const { return m_isSearching; }
    void setSearching(bool searching);
    int profilePushRequest() const { return m_profilePushRequest; }
    void setProfilePushRequest(int request);
    QString profilePushUserId() const { return m_profilePushUserId; }
    void setProfilePushUserId(const QString& id);

    QString currentUserId() const;
    QString content() const;
    QString bottomBar() const;
    bool showFolderEditButton() const;
    bool showArchiveButton() const;
    int archivedUnread() const;

    // ---- search
    QList<ChatListItem> applySearch(const QList<ChatListItem>& chats) const;
    QList<PublicUser> peopleResults(const QList<ChatListItem>& shown) const;
    void scheduleUserSearch(const QString& text);
    const QList<PublicUser>& foundUsers() const { return m_foundUsers; }
    int foundUserCount() const { return int(m_foundUsers.size()); }
    void openChat(const PublicUser& user);

    // ---- folder tabs
    struct FolderTab {
        QString id;  // "all" or the folder's id
        QString title;
        std::optional<ChatFolder> folder;
    };
    QList<FolderTab> tabs() const;
    QVariantList folderTabs() const;
    QString folderSelection() const { return m_selectedFolderId.value_or(QStringLiteral("all")); }
    void setFolderSelection(const QString& id);
    std::optional<QString> selectedFolderId() const { return m_selectedFolderId; }
    int allFolderPosition() const;
    Q_INVOKABLE QString pageIdentity(const QString& tabId) const;
    // The chats a tab lists before the search is applied.
    QList<ChatListItem> chatsForTab(const QString& tabId) const;
    // The table of a page ("all" or a folder id); made on first use.
    Q_INVOKABLE ChatListController* page(const QString& tabId);
    // The strip's new order (pill ids, "all" among them).
    Q_INVOKABLE void reorder(const QStringList& ids);
    QCoro::Task<> pushAllFolderPosition(int position);

    // ---- edit mode and bulk actions
    ChatListEditMode* editMode() { return &m_editMode; }

    // ---- row actions
    bool showNewChat() const { return m_showNewChat; }
    void setShowNewChat(bool show);
    QString chatToDeleteId() const { return m_chatToDelete ? m_chatToDelete->id : QString(); }
    QString folderPickerChatId() const { return m_folderPickerChat ? m_folderPickerChat->id : QString(); }
    QString folderPickerChatName() const;
    void rowAction(const QString& action, const ChatListItem& chat);
    Q_INVOKABLE void confirmDelete();
    Q_INVOKABLE void cancelDelete();
    Q_INVOKABLE void closeFolderPicker();
    Q_INVOKABLE void newChatCreated(const QString& chatId, const QString& title);
    // Opens a chat named by id alone (a notification's chat), listed or
    // archived, titled as its row is; one not in either list opens by id.
    Q_INVOKABLE void openChatById(const QString& chatId);

    // ---- lifecycle
    // The screen appeared: the three fetches run in turn; reactions start.
    Q_INVOKABLE void appear();
    // The screen went away: the running fetches stop.
    Q_INVOKABLE void disappear();
    // Brings every page's table up to date now (normally on the next turn).
    Q_INVOKABLE void refreshNow();

signals:
    void chatServiceChanged();
    void authServiceChanged();
    void hasNavigatorChanged();
    void searchTextChanged();
    void searchScopeChanged();
    void isSearchingChanged();
    void profilePushRequestChanged();
    void stateChanged();
    void pushChat(const QString& chatId, const QString& name);
    void pushUserProfile(const QString& userId);
    void pushArchive();

private:
    QCoro::Task<> fetchAll(quint64 generation);
    // The folders and the archive of the account now shown.
    void fetchAccountLists();
    QCoro::Task<> accountLists(quint64 generation);
    QCoro::Task<> runUserSearch(QString trimmed, quint64 generation);
    QCoro::Task<> runAction(QString action, ChatListItem chat);
    QCoro::Task<> runLeave(ChatListItem chat);
    void scheduleRefresh();
    void refreshPage(const QString& tabId, ChatListController* controller, const QList<FolderTab>& tabs);
    void watchModel(QObject* model);
    std::optional<ChatFolder> folderFor(const QString& tabId) const;
    void requestChat(const ChatListItem& chat);

    QPointer<ChatService> m_chatService;
    QPointer<AuthService> m_authService;
    QList<QMetaObject::Connection> m_serviceConnections;
    bool m_hasNavigator = false;
    bool m_appeared = false;
    quint64 m_appearGeneration = 0;
    // Appeared before the account's stored token was read: the lists are
    // fetched once it has been.
    bool m_fetchWhenRead = false;

    QString m_searchText;
    QString m_searchScope = QStringLiteral("all");
    bool m_isSearching = false;
    int m_profilePushRequest = 0;
    QString m_profilePushUserId;

    QList<PublicUser> m_foundUsers;
    quint64 m_searchGeneration = 0;

    std::optional<QString> m_selectedFolderId;
    ChatListEditMode m_editMode{ChatListEditMode::List::Chats};
    bool m_showNewChat = false;
    std::optional<ChatListItem> m_chatToDelete;
    std::optional<ChatListItem> m_folderPickerChat;

    QHash<QString, ChatListController*> m_pages;
    QTimer* m_refreshTimer = nullptr;
};
