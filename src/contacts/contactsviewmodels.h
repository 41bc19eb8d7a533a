/*
 * Declares the view models that QML binds to for the contacts tab, the add-contact sheet and the
 * sheet for new chats and groups. QML supplies the store, the chat service and the signed-in
 * user's id through properties, then calls the invokable methods; outcomes come back as property
 * changes or as signals such as chatOpened and chatCreated. Store and service are held by
 * QPointer, not owned, and may be null, so the methods test them before use. The two sheets each
 * own their UserSearch, and should be closed through close(), which stops it.
 */
#pragma once
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include "contacts/contactsstore.h"
#include "chat_service/chatservice.h"
#include "contacts/usersearch.h"

// The contacts tab: the store's list, the rename dialog, deletion and the
// private chat a tap opens.
class ContactsViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(ContactsStore* store READ store WRITE setStore NOTIFY storeChanged)
    Q_PROPERTY(ChatService* chatService READ chatService WRITE setChatService NOTIFY chatServiceChanged)
    Q_PROPERTY(ContactListModel* contacts READ contacts NOTIFY storeChanged)
    Q_PROPERTY(bool isEmpty READ isEmpty NOTIFY isEmptyChanged)
    // The rename dialog: open while renamingUserId is not empty.
    Q_PROPERTY(QString renamingUserId READ renamingUserId NOTIFY renamingChanged)
    Q_PROPERTY(QString renameText READ renameText WRITE setRenameText NOTIFY renameTextChanged)
    Q_PROPERTY(QString renameMessage READ renameMessage NOTIFY renamingChanged)  // "@name", or ""
public:
    explicit ContactsViewModel(QObject* parent = nullptr);

    ContactsStore* store() const { return m_store; }
    void setStore(ContactsStore* store);
    ChatService* chatService() const { return m_chatService; }
    void setChatService(ChatService* service);
    // Null until a store is set; storeChanged is its notification as well, since the model changes
    // along with the store.
    ContactListModel* contacts() const { return m_store ? m_store->model() : nullptr; }
    // No store reads as empty, so a tab that is not set up yet shows its empty state.
    bool isEmpty() const { return !m_store || m_store->count() == 0; }

    QString renamingUserId() const { return m_renamingUserId; }
    QString renameText() const { return m_renameText; }
    void setRenameText(const QString& text);
    QString renameMessage() const { return m_renameMessage; }

    Q_INVOKABLE void beginRename(const QString& userId);
    Q_INVOKABLE void confirmRename();
    Q_INVOKABLE void cancelRename();
    Q_INVOKABLE void remove(const QString& userId);
    // Creates (or finds) the private chat with the contact; chatOpened follows
    // on success, nothing on failure.
    Q_INVOKABLE void openChat(const QString& userId);

signals:
    void storeChanged();
    void chatServiceChanged();
    void isEmptyChanged();
    // Covers both the id and the message, which are set and cleared together.
    void renamingChanged();
    void renameTextChanged();
    // The chat to push, under the user's own display name.
    void chatOpened(const QString& chatId, const QString& chatName);

private:
    // Takes the user by value: a reference could dangle once the coroutine is suspended.
    QCoro::Task<> createChat(PublicUser user);

    // A QPointer turns null by itself when the store is destroyed elsewhere.
    QPointer<ContactsStore> m_store;
    QPointer<ChatService> m_chatService;
    // Kept so that setStore() can detach the old store.
    QMetaObject::Connection m_countConnection;
    // The value isEmptyChanged last stood for. Starts true to agree with isEmpty() before a store
    // is set; with false, the first empty store would emit a needless change.
    bool m_wasEmpty = true;
    QString m_renamingUserId;
    // Outlives the dialog; an empty text therefore does not mean that no rename is open,
    // m_renamingUserId tells that.
    QString m_renameText;
    QString m_renameMessage;
};

// The add-contact sheet: the user search (the signed-in user dropped), each
// row marked "contact" or "add", and the name asked before adding.
class AddContactViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(ContactsStore* store READ store WRITE setStore NOTIFY storeChanged)
    Q_PROPERTY(ChatService* chatService READ chatService WRITE setChatService NOTIFY chatServiceChanged)
    Q_PROPERTY(QString currentUserId READ currentUserId WRITE setCurrentUserId NOTIFY currentUserIdChanged)
    Q_PROPERTY(UserSearch* search READ search CONSTANT)
    // The name dialog: open while pendingUserId is not empty.
    Q_PROPERTY(QString pendingUserId READ pendingUserId NOTIFY pendingChanged)
    Q_PROPERTY(QString pendingMessage READ pendingMessage NOTIFY pendingChanged)  // "@name", or ""
    Q_PROPERTY(QString contactName READ contactName WRITE setContactName NOTIFY contactNameChanged)
public:
    explicit AddContactViewModel(QObject* parent = nullptr);

    ContactsStore* store() const { return m_store; }
    void setStore(ContactsStore* store);
    ChatService* chatService() const { return m_chatService; }
    void setChatService(ChatService* service);
    QString currentUserId() const { return m_currentUserId; }
    void setCurrentUserId(const QString& id);
    // Points into this object, so it is valid as long as the view model and does not change, which
    // lets the property be CONSTANT.
    UserSearch* search() { return &m_search; }

    QString pendingUserId() const { return m_pendingUser ? m_pendingUser->id : QString(); }
    QString pendingMessage() const;
    QString contactName() const { return m_contactName; }
    void setContactName(const QString& name);

    // The plus of a row: asks for the name, prefilled with the user name
    // (else the display name).
    Q_INVOKABLE void requestAdd(const QString& userId);
    // Adds the pending user under contactName and closes the dialog. Does nothing when no user is
    // pending; without a store the dialog closes and nobody is added.
    Q_INVOKABLE void confirmAdd();
    Q_INVOKABLE void cancelAdd();
    // Stops the search but leaves a pending user as it is.
    Q_INVOKABLE void close() { m_search.stop(); }

signals:
    void storeChanged();
    void chatServiceChanged();
    void currentUserIdChanged();
    // Stands for both pendingUserId and pendingMessage, which are derived from m_pendingUser.
    void pendingChanged();
    void contactNameChanged();

private:
    QPointer<ContactsStore> m_store;
    QPointer<ChatService> m_chatService;
    QMetaObject::Connection m_storeConnection;
    QString m_currentUserId;
    UserSearch m_search;
    // Its presence is what makes the name dialog open: set by requestAdd(), reset by cancelAdd(),
    // which confirmAdd() also ends with.
    std::optional<PublicUser> m_pendingUser;
    QString m_contactName;
};

// The new chat and new group sheet.
class NewChatViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(ChatService* chatService READ chatService WRITE setChatService NOTIFY chatServiceChanged)
    Q_PROPERTY(QString currentUserId READ currentUserId WRITE setCurrentUserId NOTIFY currentUserIdChanged)
    Q_PROPERTY(UserSearch* search READ search CONSTANT)
    Q_PROPERTY(Mode mode READ mode WRITE setMode NOTIFY modeChanged)
    Q_PROPERTY(QString groupName READ groupName WRITE setGroupName NOTIFY groupNameChanged)
    Q_PROPERTY(QStringList selectedIds READ selectedIds NOTIFY selectionChanged)
    Q_PROPERTY(int selectedCount READ selectedCount NOTIFY selectionChanged)
    Q_PROPERTY(bool canCreateGroup READ canCreateGroup NOTIFY canCreateGroupChanged)
    Q_PROPERTY(bool isCreating READ isCreating NOTIFY isCreatingChanged)
    Q_PROPERTY(bool isStartingChat READ isStartingChat NOTIFY isStartingChatChanged)
    Q_PROPERTY(bool showPrivacyBlocked READ showPrivacyBlocked WRITE setShowPrivacyBlocked NOTIFY showPrivacyBlockedChanged)
public:
    // Decides what tap() does. Switching the mode keeps the selection and the group name.
    enum class Mode { Chat, Group };
    Q_ENUM(Mode)

    explicit NewChatViewModel(QObject* parent = nullptr);

    ChatService* chatService() const { return m_chatService; }
    void setChatService(ChatService* service);
    QString currentUserId() const { return m_currentUserId; }
    void setCurrentUserId(const QString& id);
    UserSearch* search() { return &m_search; }
    Mode mode() const { return m_mode; }
    void setMode(Mode mode);
    QString groupName() const { return m_groupName; }
    void setGroupName(const QString& name);
    QStringList selectedIds() const { return m_selectedIds; }
    int selectedCount() const { return int(m_selectedIds.size()); }
    // Needs at least one selected user and a name that is not blank; the mode plays no part.
    bool canCreateGroup() const;
    bool isCreating() const { return m_isCreating; }
    bool isStartingChat() const { return m_isStartingChat; }
    bool showPrivacyBlocked() const { return m_showPrivacyBlocked; }
    void setShowPrivacyBlocked(bool show);

    // A row tap: selects in the group mode, starts the private chat otherwise.
    Q_INVOKABLE void tap(const QString& userId);
    // Accepts an id without looking it up in the search results, so users picked in an earlier
    // search stay selected and can be removed again.
    Q_INVOKABLE void toggleSelection(const QString& userId);
    // Ignored when the id is not among the current results, while another private chat is being
    // started, or after close().
    Q_INVOKABLE void startChat(const QString& userId);
    // Clears an earlier privacy notice before it sends the request. Ignored while a group is
    // already being created.
    Q_INVOKABLE void createGroup();
    // The sheet closed: nothing that is still under way reaches it.
    Q_INVOKABLE void close();

signals:
    void chatServiceChanged();
    void currentUserIdChanged();
    void modeChanged();
    void groupNameChanged();
    void selectionChanged();
    void canCreateGroupChanged();
    void isCreatingChanged();
    void isStartingChatChanged();
    void showPrivacyBlockedChanged();
    // A chat was created (before the sheet dismisses itself).
    void chatCreated(const QString& chatId, const QString& chatName);
    void dismissRequested();

private:
    QCoro::Task<> runStartChat(PublicUser user);
    // Both arguments are copies owned by the coroutine, independent of later edits in the sheet.
    QCoro::Task<> runCreateGroup(QStringList memberIds, QString title);
    void updateCanCreate();
    // The two busy flags are separate: each blocks a repeat of its own request, not the other
    // kind.
    void setCreating(bool creating);
    void setStartingChat(bool starting);

    QPointer<ChatService> m_chatService;
    // Used to work out the new group's display name as this user sees it.
    QString m_currentUserId;
    UserSearch m_search;
    Mode m_mode = Mode::Chat;
    QString m_groupName;
    // In order of selection and without duplicates, because toggleSelection() removes an id that
    // is already present.
    QStringList m_selectedIds;
    // Last announced result of canCreateGroup(), for comparison in updateCanCreate(); the property
    // itself is computed afresh.
    bool m_canCreate = false;
    bool m_isCreating = false;
    bool m_isStartingChat = false;
    bool m_showPrivacyBlocked = false;
    // Checked when a request is about to start and again when its answer arrives.
    bool m_closed = false;
};
