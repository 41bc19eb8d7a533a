#pragma once
#include <QByteArray>
#include <QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

#include "chat_service/shellchatservice.h"
#include "chat_model/chatrecords.h"
#include "chat_model/folderrecords.h"
#include "chat_model/messagerecords.h"
#include "chat_model/messagestore.h"
#include "chat_service/callsignalingreceiver.h"
#include "chat_service/chathooks.h"
#include "chat_service/chatlistmodels.h"
#include "session/apierror.h"
#include "session/users.h"

#include <QTimer>
#include <QtQml/qqmlregistration.h>
class QWebSocket;

// The messaging engine: the chat socket with its live events, the published
// chat list, archive, folders, typing and presence, the message cache, and
// the REST reads of chats, messages, members and users.
//
// One instance serves the application (created by the shell). Tests may make
// several, each with its own store file and account (setAccountId), to play
// two users in one process. Everything runs on the main thread.
class ChatService : public ShellChatService {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application makes the chat engine")
    Q_PROPERTY(ChatListModel* chats READ chatsModel CONSTANT)
    Q_PROPERTY(ChatListModel* archivedChats READ archivedChatsModel CONSTANT)
    Q_PROPERTY(FolderListModel* folders READ foldersModel CONSTANT)
    // chat id -> list of user ids typing there
    Q_PROPERTY(QVariantMap typingUsers READ typingUsersMap NOTIFY typingUsersChanged)
    Q_PROPERTY(QStringList onlineUsers READ onlineUsersList NOTIFY onlineUsersChanged)
    // The chat list is known: the cache had rows, or the service's answer (or
    // the failure of every attempt) has come for this account. Until then an
    // empty list means "not yet", not "no chats".
    Q_PROPERTY(bool chatListKnown READ chatListKnown NOTIFY chatListKnownChanged)
    // isConnected comes from ShellChatService: true from the end of the
    // socket's handshake until it is lost or disconnect() closes it.

public:
    // The store at MessageStore::defaultPath().
    explicit ChatService(QObject* parent = nullptr);
    // The store at the given file.
    explicit ChatService(const QString& storePath, QObject* parent = nullptr);
    ~ChatService() override;

    // ---- lifecycle (ShellChatService)
    // Starts the service for a signed-in account: shows its cached rows,
    // marks leftover optimistic sends failed and opens the socket (a socket
    // of the same user still in its handshake is kept). A user other than the
    // previous one first clears every per-account state.
    void connect(const QString& token, const QString& userId) override;
    // The account's cached rows and folders, published without connecting;
    // a user other than the previous one first clears every per-account state.
    void showCachedChats(const QString& userId) override;
    // Closes the socket (1001) and stops the timers; nothing reopens it.
    void disconnect() override;
    bool isConnected() const override { return m_isConnected; }
    QCoro::Task<> fetchChats() override;
    void clearChats() override;
    void purgeStore(const QString& ownerId) override;

    // The account whose tokens the socket and the REST calls use; the active
    // account when unset. A named account's socket uses its stored access
    // token as it stands.
    void setAccountId(const std::optional<QString>& accountId) { m_accountId = accountId; }
    std::optional<QString> accountId() const { return m_accountId; }

    // ---- published state
    ChatListModel* chatsModel() { return &m_chats; }
    ChatListModel* archivedChatsModel() { return &m_archivedChats; }
    FolderListModel* foldersModel() { return &m_folders; }
    const QList<ChatListItem>& chats() const { return m_chats.items(); }
    const QList<ChatListItem>& archivedChats() const { return m_archivedChats.items(); }
    const QList<ChatFolder>& folders() const { return m_folders.items(); }
    const QHash<QString, QSet<QString>>& typingUsers() const { return m_typingUsers; }
    const QSet<QString>& onlineUsers() const { return m_onlineUsers; }
    QVariantMap typingUsersMap() const;
    QStringList onlineUsersList() const;
    bool chatListKnown() const { return m_chatListKnown; }

    MessageStore& store() { return *m_store; }
    std::optional<QString> currentUserId() const { return m_currentUserId; }

    // The call service, held weakly.
    CallSignalingReceiver* callReceiver() const { return m_callReceiver.data(); }
    void setCallReceiver(CallSignalingReceiver* receiver) { m_callReceiver = receiver; }

    // Notifications, sounds and haptics; null restores the no-op default.
    // The given objects must outlive their use here.
    void setNotifier(ChatNotifier* notifier);
    void setFeedback(ChatFeedback* feedback);
    ChatNotifier& notifier() const { return *m_notifier; }
    ChatFeedback& feedback() const { return *m_feedback; }

    // ---- changes to the published lists (for the chat, folder and message
    // operations); each is announced row by row
    void setChats(const QList<ChatListItem>& chats);            // as given, not sorted
    void setArchivedChats(const QList<ChatListItem>& chats);    // as given, not sorted
    void setFolders(const QList<ChatFolder>& folders);          // as given, not sorted
    // The first row with that id; false when there is none.
    bool modifyChat(const QString& chatId, const std::function<void(ChatListItem&)>& change);
    bool modifyArchivedChat(const QString& chatId, const std::function<void(ChatListItem&)>& change);
    bool modifyFolder(const QString& folderId, const std::function<void(ChatFolder&)>& change);
    // Every row with that id; the number removed.
    int removeChat(const QString& chatId);
    int removeArchivedChat(const QString& chatId);
    int removeFolder(const QString& folderId);
    void insertChat(int row, const ChatListItem& chat);
    void insertArchivedChat(int row, const ChatListItem& chat);
    void insertFolder(int row, const ChatFolder& folder);
    // The fixed orders: chat list, archive, folder positions.
    void sortChats();
    void sortArchivedChats();
    void sortFolders();
    // Saves `chats` for the current user (nothing while none is set).
    void saveChats();

    // The chats a folder shows, in the folder's order (currentUserId takes no part).
    QList<ChatListItem> chats(const ChatFolder& folder, const QString& currentUserId) const;

    // ---- the socket
    // Writes one frame (compact JSON text) on the current socket. Without a
    // socket the frame is dropped silently; while the socket is still opening
    // it is kept and written once the socket is open.
    void sendFrame(const QJsonObject& frame);
    // Handles one received frame's text (the event dispatcher).
    void handleWSJSON(const QString& text);

    // ---- chat rows after message events
    void updateChatAfterMessage(const Message& message);
    // Recomputes a row's last-message preview from the cache, re-sorts and saves.
    void refreshChatPreview(const QString& chatId);
    // Sets a chat's pinned message locally ("me": the user's own pin).
    void applyPinned(const QString& chatId, const std::optional<qint64>& messageId, const QString& scope);
    // Body of the local notification of a message.
    static QString notificationBody(const Message& message);

    // ---- reads
    QCoro::Task<> fetchArchivedChats();
    // One page of 50; true when the page was full.
    QCoro::Task<bool> fetchMessages(QString chatId, std::optional<qint64> before, std::optional<qint64> after);

    // ---- members and users
    QCoro::Task<QList<PublicUser>> searchUsers(QString query);
    QCoro::Task<std::optional<PublicUser>> resolveUsername(QString name);
    QCoro::Task<std::optional<PublicUser>> fetchUser(QString userId);
    QCoro::Task<QList<ChatMember>> fetchMembers(QString chatId);
    // The same, with nothing (instead of an empty list) when the fetch failed.
    QCoro::Task<std::optional<QList<ChatMember>>> loadMembers(QString chatId);
    QCoro::Task<bool> addMember(QString chatId, QString userId);
    QCoro::Task<bool> removeMember(QString chatId, QString userId);
    QCoro::Task<bool> setMemberRole(QString chatId, QString userId, QString role);
    // Group read positions: per group, how far every other member has read.
    void seedGroupReadState(const QString& chatId, const QList<ChatMember>& members);
    qint64 groupReadUpTo(const QString& chatId) const;
    const QHash<QString, QHash<QString, qint64>>& groupReadState() const { return m_groupReadState; }

    // ---- REST through this instance's account (see setAccountId). GET and
    // POST use the named account; PATCH, DELETE and uploads always go as the
    // active account.
    QCoro::Task<Outcome<ApiReply>> apiGet(QString path);
    QCoro::Task<Outcome<ApiReply>> apiPost(QString path, QJsonObject body);
    QCoro::Task<Outcome<ApiReply>> apiPatch(QString path, QJsonObject body);
    QCoro::Task<Outcome<ApiReply>> apiDelete(QString path);
    QCoro::Task<Outcome<ApiReply>> apiUpload(QString path, QByteArray data, QString fileName, QString mimeType);

    // ---- typed socket events
    struct NewMessageEvent {
        QString type;
        Message message;
        std::optional<MessageSender> sender;
        static std::optional<NewMessageEvent> fromJson(const QJsonObject& frame, QString* error = nullptr);
    };
    struct MessageSentEvent {
        QString type;
        std::optional<QString> clientId;
        Message message;
        static std::optional<MessageSentEvent> fromJson(const QJsonObject& frame, QString* error = nullptr);
    };
    struct ChatCreatedEvent {
        QString type;
        ChatListItem chat;
        static std::optional<ChatCreatedEvent> fromJson(const QJsonObject& frame, QString* error = nullptr);
    };

signals:
    void typingUsersChanged();
    void onlineUsersChanged();
    void chatListKnownChanged();
    // A new socket has just been started (every opening and reopening);
    // frames written from here on reach it once its handshake is done.
    // isConnected changes only when that handshake has finished.
    void socketStarted();
    // "message_sent" with a client id, before the optimistic copy is replaced.
    void messageAcknowledged(const QString& clientId, const Message& message);
    // disconnect() has finished: the socket is gone and the timers stopped.
    void didDisconnect();
    // connect() for another user has cleared the previous account's state.
    void accountReset();
    // A chat list fetch has ended, whatever its outcome (its number, counted
    // from 1 in order of starting).
    void chatsFetchFinished(quint64 fetch);

private:
    void init();
    void setConnected(bool connected);
    void resetAccountState();
    void setChatListKnown(bool known);
    // Publishes the account's cached chat rows and folders.
    void showCachedLists(const QString& userId);
    // Keeps the published folders for the next start.
    void cacheFolders();

    // socket. `reopening`: the opening after a loss, which fetches the chat
    // list even when its socket cannot open.
    void openWebSocket(bool reopening = false);
    QCoro::Task<> openWebSocketTask(quint64 generation, bool reopening);
    // A reopening whose socket could not open: the chat list still comes
    // over the REST interface.
    void fetchChatsWithoutSocket();
    QCoro::Task<std::optional<QString>> socketToken();
    void attachSocket(QWebSocket* socket, quint64 generation);
    void releaseSocket(bool sendClose);
    void onSocketOpened(QWebSocket* socket);
    void onSocketLost(QWebSocket* socket);
    void handleWSDisconnect(int closeCode);
    void scheduleReconnect(double delaySeconds);
    void startPing();
    void stopPing();
    void writeText(const QString& text);

    // dispatcher and handlers
    void dispatch(const QByteArray& utf8, qsizetype textLength);
    void handleNewMessage(const QJsonObject& frame);
    void handleMessageSent(const QJsonObject& frame);
    void handleMessageEdited(const QJsonObject& frame);
    void handleMessageDeleted(const QJsonObject& frame);
    void handleMessagePinned(const QJsonObject& frame);
    void handleTyping(const QJsonObject& frame);
    void handleOnline(const QJsonObject& frame);
    // Presence is kept only for users the account knows: the peers of its
    // chats (listed and archived) and its contacts. The service may report
    // anyone; strangers are not remembered.
    bool isKnownUser(const QString& userId) const;
    void trimOnlineUsers();
    void handleReadReceipt(const QJsonObject& frame);
    void handleDelivery(const QJsonObject& frame);
    void handleChatCreated(const QJsonObject& frame);
    void handleChatUpdated(const QJsonObject& frame);
    void handleMemberAdded(const QJsonObject& frame);
    void handleMemberRemoved(const QJsonObject& frame);
    void handleRoleChanged(const QJsonObject& frame);
    void handleUserUpdated(const QJsonObject& frame);
    void handleLoginNotification(const QJsonObject& frame);
    void handleCallIncoming(const QJsonObject& frame);
    void handleCallAnswered(const QJsonObject& frame);
    void handleCallRenegotiate(const QJsonObject& frame);
    void handleCallIceEvent(const QJsonObject& frame);
    void handleCallDeclined(const QJsonObject& frame);
    void handleCallEnded(const QJsonObject& frame);
    void notifyMembersChanged(const std::optional<QString>& chatId);
    void refetchChatsLater();
    QCoro::Task<> reseedMembers(QString chatId);
    QCoro::Task<> fetchChatList();
    // One page of a chat's messages into the store: the page, or nothing when
    // the request failed.
    QCoro::Task<std::optional<QList<Message>>> fetchPage(QString chatId, std::optional<qint64> before,
                                                         std::optional<qint64> after);
    // Fetches a chat's messages after `after`, page by page, until a page is
    // not full; true when the chat has caught up. After a failure the chat
    // keeps a mark where the next try starts.
    QCoro::Task<bool> fillGap(QString chatId, qint64 after);
    // Before a pushed message of the chat goes into the store.
    void notePushedMessage(const QString& chatId);
    // After it: a chat known to miss messages fetches them now.
    void fillGapAfterPush(const QString& chatId);
    // Pushed messages that arrived while a chat list fetch ran move its rows
    // forward once the answer has come.
    void replayPushes(QList<ChatListItem>& rows) const;
    // So do reads the answer may not know of: a read wins over the unread
    // count the answer brings.
    void replayReads(QList<ChatListItem>& rows) const;
    // A read of the account's own (here or on another device) while a chat
    // list request awaits its answer.
    void noteReadDuringFetch(const QString& chatId, qint64 upTo);
    // Other users' cached messages with ids in (after, upTo].
    qint64 cachedFromOthers(const QString& chatId, qint64 after, qint64 upTo) const;

    QString ownerId() const { return m_currentUserId.value_or(QString()); }

    // published
    ChatListModel m_chats;
    ChatListModel m_archivedChats;
    FolderListModel m_folders;
    QHash<QString, QSet<QString>> m_typingUsers;
    QSet<QString> m_onlineUsers;
    bool m_isConnected = false;
    bool m_chatListKnown = false;

    // internal
    std::unique_ptr<MessageStore> m_store;
    std::optional<QString> m_currentUserId;
    std::optional<QString> m_accountId;
    QPointer<CallSignalingReceiver> m_callReceiver;
    ChatNotifier* m_notifier = nullptr;
    ChatFeedback* m_feedback = nullptr;
    QHash<QString, quint64> m_typingTokens;
    quint64 m_typingCounter = 0;
    quint64 m_accountEpoch = 0;           // bumped when another account's state is cleared
    // The chat list fetch under way, which later callers of the same account join.
    struct RunningChatsFetch {
        quint64 id = 0;
        quint64 epoch = 0;
        QString owner;
    };
    std::optional<RunningChatsFetch> m_chatsFetch;
    quint64 m_chatsFetchCounter = 0;
    bool m_chatsRefetchQueued = false;    // an event asked for a fetch while one ran
    // Messages pushed while a chat list fetch runs, with whether each counts
    // as unread (another user's).
    QList<std::pair<Message, bool>> m_pushedDuringFetch;
    quint64 m_recordingPushes = 0;        // the chat list request awaiting its answer (0: none)
    // Per chat, the highest read position the service may not have had when
    // it answered that request: reads made while it was out, and those whose
    // receipt had not gone out when it was sent.
    QHash<QString, qint64> m_readsDuringFetch;
    quint64 m_pushRecordings = 0;
    // The socket was lost: pushes may come from above messages the cache
    // lacks, until a chat list fetch sent on an open socket has filled the
    // gaps.
    bool m_behind = false;
    // Per chat with a gap the cache may have: the newest message id up to
    // which the cache holds every message of the chat.
    QHash<QString, qint64> m_heldUpTo;
    QSet<QString> m_fillingGaps;          // chats whose gap is being fetched
    QHash<QString, QHash<QString, qint64>> m_groupReadState;

    // socket state
    bool m_shouldReconnect = true;
    QWebSocket* m_socket = nullptr;
    bool m_socketOpen = false;            // handshake done
    bool m_socketLost = false;            // reported lost; holds until replaced
    bool m_closeFrameReceived = false;    // the current socket got a close frame
    bool m_catchUpOwed = false;           // a socket was lost: the next opening fetches the chat list
    bool m_socketReopening = false;       // the current socket was started by a reopening
    quint64 m_socketOpenings = 0;         // handshakes finished, counted
    QList<QString> m_pendingFrames;       // written while the handshake runs
    quint64 m_generation = 0;             // bumped by every opening and by disconnect()
    QPointer<QTimer> m_reconnectTimer;    // the pending reopening, if any
    QPointer<QTimer> m_pingTimer;

    // ==== Outbox, message, chat, folder, media and call operations ====
    // (declared below by the operations; nothing above this line changes for them)
    // The types named "class X" / "struct X" here live at namespace scope in
    // chat_service/outbox.h, mediasends.h and messageoperations.h.
public:
    // ---- outbox: sending, acknowledgement and retry
    // Sends one message under its client id (a new UUID when none is given)
    // and keeps it for resending until the service acknowledges it; returns
    // the client id.
    QString sendMessage(const QString& chatId, const std::optional<QString>& text,
                        const std::optional<QJsonArray>& media = std::nullopt,
                        std::optional<qint64> replyToMessageId = std::nullopt, bool silent = false,
                        const std::optional<QString>& forwardedFromName = std::nullopt,
                        const std::optional<QString>& forwardedFromId = std::nullopt,
                        const std::optional<QString>& clientId = std::nullopt);
    void cancelSend(const QString& clientId, const QString& chatId);
    void retrySend(const QString& clientId, const QString& chatId);
    // Resends every pending and failed message (run on every socket start).
    void retryAllPending();
    // Deletes the chat's optimistic copies older than the limit that are
    // neither failed nor still being sent in this run.
    void purgeStaleOptimistics(const QString& chatId, double olderThanSeconds);

    // ---- message operations, typing and read receipts
    void editMessage(const QString& chatId, qint64 messageId, const QString& text);
    void deleteMessage(const QString& chatId, qint64 messageId);
    // No message id removes the pin; scope "me" or "all".
    void pinMessage(const QString& chatId, const std::optional<qint64>& messageId, const QString& scope);
    void sendTyping(const QString& chatId);
    // True only when the service answers 201.
    QCoro::Task<bool> scheduleMessage(QString chatId, std::optional<QString> text,
                                      std::optional<qint64> replyToMessageId, QDateTime sendAt, bool silent);
    void markRead(const QString& chatId, qint64 lastMessageId);

    // ---- media sends
    QCoro::Task<bool> sendMediaMessage(QString chatId, QByteArray imageData,
                                       std::optional<QString> caption = std::nullopt,
                                       std::optional<QString> clientId = std::nullopt);
    QCoro::Task<bool> sendFileMessage(QString chatId, QByteArray fileData, QString fileName, QString mimeType,
                                      std::optional<QString> caption = std::nullopt,
                                      std::optional<QString> clientId = std::nullopt);
    QCoro::Task<bool> sendVoiceMessage(QString chatId, QByteArray audioData, double duration,
                                       std::optional<QString> clientId = std::nullopt);
    // Photo bytes of sends in flight, by client id (written by the conversation screen).
    QHash<QString, QByteArray>& localImageData();

    // ---- call signalling frames
    void sendCallInvite(const QString& callId, const QString& chatId, const QString& sdp, bool video);
    void sendCallAnswer(const QString& callId, const QString& chatId, const QString& sdp);
    void sendCallDecline(const QString& callId, const QString& chatId);
    void sendCallHangup(const QString& callId, const QString& chatId);
    void sendCallRenegotiate(const QString& callId, const QString& chatId, const QString& sdp);
    void sendCallIce(const QString& callId, const QString& chatId, const QString& candidate,
                     const std::optional<QString>& sdpMid, qint32 sdpMLineIndex);

    // ---- chat operations
    QCoro::Task<std::optional<ChatListItem>> createChat(QStringList memberIds, QString type,
                                                        std::optional<QString> title);
    QCoro::Task<bool> leaveChat(QString chatId);
    QCoro::Task<bool> archiveChat(QString chatId);
    QCoro::Task<bool> unarchiveChat(QString chatId);
    QCoro::Task<bool> muteChat(QString chatId, QString duration);
    QCoro::Task<bool> unmuteChat(QString chatId);
    QCoro::Task<bool> pinChat(QString chatId);
    QCoro::Task<bool> unpinChat(QString chatId);
    QCoro::Task<bool> updateChat(QString chatId, std::optional<QString> title, std::optional<QString> avatarUrl);
    QCoro::Task<std::optional<QString>> uploadGroupAvatar(QString chatId, QByteArray imageData);
    // The error code of the last refused chat creation ("GROUPS_RESTRICTED").
    std::optional<QString> lastCreateChatError() const;

    // ---- folder operations
    QCoro::Task<> fetchFolders();
    QCoro::Task<std::optional<ChatFolder>> createFolder(ChatFolderInput input);
    QCoro::Task<std::optional<ChatFolder>> updateFolder(QString id, ChatFolderInput input);
    QCoro::Task<bool> toggleChatInFolder(QString chatId, QString folderId);
    QCoro::Task<bool> deleteFolder(QString id);
    QCoro::Task<bool> reorderFolders(QStringList ids);

    // ---- the parts behind these operations (tests look inside)
    class Outbox& outbox();
    class ReadReceiptBatch& readReceipts();
    class MediaSends& mediaSends();
    // The socket has finished its handshake and is not lost.
    bool socketIsOpen() const { return m_socket && m_socketOpen && !m_socketLost; }
    // A socket is open or in its handshake: a frame written now goes out
    // (once the handshake is done).
    bool socketTakesFrames() const { return m_socket && !m_socketLost; }

private:
    friend struct ChatServiceOperations;
    void flushReadReceipts();
    void applyPinChange(const QString& chatId, const std::optional<QString>& pinnedAt);
    // Tells the read receipts when the socket just started has opened.
    void watchSocketOpening();
    static struct ChatServiceOperations* createOperations(ChatService* service);
    static void destroyOperations(struct ChatServiceOperations* operations);
    std::unique_ptr<struct ChatServiceOperations, void (*)(struct ChatServiceOperations*)> m_operations{
        createOperations(this), &destroyOperations};
};
