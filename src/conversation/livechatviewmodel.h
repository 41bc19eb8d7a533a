#pragma once
#include <QColor>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariantMap>
#include <optional>
#include <QtQml/qqmlregistration.h>

#include "chat_model/chatrecords.h"
#include "chat_model/messagerecords.h"
#include "conversation/chathistorylistcontroller.h"

class ChatService;
class ConversationAttachments;

// What the conversation screen needs of the shell's notification manager.
class ConversationNotifications {
public:
    virtual ~ConversationNotifications() = default;
    virtual std::optional<QString> activeChatId() const = 0;
    virtual void setActiveChatId(const std::optional<QString>& chatId) = 0;
    // Closes the chat's notifications still on screen.
    virtual void clearNotifications(const QString& chatId) = 0;
};

// The state and decisions of one chat's screen: header, pinned bar, reply
// and edit bars, composer and its sends, the screen's alert, and what runs
// each time the screen shows or leaves. The QML screen only lays it out.
class LiveChatViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Opened through Conversations.open")
    Q_PROPERTY(QString chatId READ chatId CONSTANT)
    Q_PROPERTY(QString chatName READ chatName CONSTANT)
    Q_PROPERTY(ChatHistoryListController* list READ list CONSTANT)
    // header
    Q_PROPERTY(QString headerTitle READ headerTitle NOTIFY headerChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY headerChanged)
    Q_PROPERTY(bool statusHighlighted READ statusHighlighted NOTIFY headerChanged)  // green
    Q_PROPERTY(bool showCallButton READ showCallButton NOTIFY headerChanged)
    Q_PROPERTY(bool callEnabled READ callEnabled NOTIFY headerChanged)
    Q_PROPERTY(int groupMemberCount READ groupMemberCount NOTIFY headerChanged)
    Q_PROPERTY(bool isGroup READ isGroup NOTIFY headerChanged)
    // pinned bar
    Q_PROPERTY(bool hasPinned READ hasPinned NOTIFY pinnedChanged)
    Q_PROPERTY(QString pinnedText READ pinnedText NOTIFY pinnedChanged)
    Q_PROPERTY(QString pinnedScope READ pinnedScope NOTIFY pinnedChanged)
    // composer
    Q_PROPERTY(QString inputText READ inputText WRITE setInputText NOTIFY inputTextChanged)
    Q_PROPERTY(bool canSend READ canSend NOTIFY inputTextChanged)
    Q_PROPERTY(QString mode READ mode NOTIFY modeChanged)  // "plain", "replying", "editing"
    Q_PROPERTY(QString previewTitle READ previewTitle NOTIFY modeChanged)
    Q_PROPERTY(QString previewBody READ previewBody NOTIFY modeChanged)
    Q_PROPERTY(bool showPhotoPicker READ showPhotoPicker WRITE setShowPhotoPicker NOTIFY presentationsChanged)
    Q_PROPERTY(bool showCamera READ showCamera WRITE setShowCamera NOTIFY presentationsChanged)
    Q_PROPERTY(bool showFileImporter READ showFileImporter WRITE setShowFileImporter NOTIFY presentationsChanged)
    Q_PROPERTY(bool showSchedulePicker READ showSchedulePicker WRITE setShowSchedulePicker NOTIFY presentationsChanged)
    Q_PROPERTY(QDateTime scheduleDate READ scheduleDate WRITE setScheduleDate NOTIFY presentationsChanged)
    Q_PROPERTY(bool isForwarding READ isForwarding NOTIFY presentationsChanged)
    Q_PROPERTY(QString infoMessage READ infoMessage NOTIFY infoMessageChanged)
    Q_PROPERTY(QString appName READ appName CONSTANT)
    Q_PROPERTY(double inputBarHeight READ inputBarHeight WRITE setInputBarHeight NOTIFY inputBarHeightChanged)
    Q_PROPERTY(bool recordingRequested READ recordingRequested NOTIFY recordingRequestedChanged)
    // The field's caret blinks; false once it rests (see caretMoved).
    Q_PROPERTY(bool caretBlinking READ caretBlinking NOTIFY caretBlinkingChanged)
    // Voice notes, scheduling, forwarding, photos and files.
    Q_PROPERTY(ConversationAttachments* attachments READ attachments CONSTANT)

public:
    static const QString offlineEditText;
    // The composer's caret blinks while the user types or moves it and rests
    // (shown, still) this long after, as desktop editors do: every blink
    // draws the whole window again.
    static constexpr double kCaretBlinkSeconds = 10;

    LiveChatViewModel(ChatService* service, const QString& chatId, const QString& chatName,
                      QObject* parent = nullptr);
    ~LiveChatViewModel() override;

    // The shell's notification manager (a no-op until set).
    static void setNotifications(ConversationNotifications* notifications);
    static ConversationNotifications& notifications();

    QString chatId() const { return m_chatId; }
    QString chatName() const { return m_chatName; }
    ChatHistoryListController* list() const { return m_list; }
    QString myId() const;
    std::optional<ChatListItem> chat() const;

    // The chat's name (chatTitle), isolated for showing: whatever bidi
    // controls it holds stay inside it.
    QString headerTitle() const;
    QString chatTitle() const;
    QString statusText() const;
    bool statusHighlighted() const;
    bool showCallButton() const;
    // One call at a time: the button is disabled while any call runs.
    bool callEnabled() const;
    int groupMemberCount() const { return m_groupMemberCount; }
    bool isGroup() const;

    std::optional<qint64> pinnedChatMessageId() const;
    bool hasPinned() const { return pinnedChatMessageId().has_value(); }
    QString pinnedText() const;
    QString pinnedScope() const;

    QString inputText() const { return m_inputText; }
    void setInputText(const QString& text);
    bool canSend() const { return !m_inputText.trimmed().isEmpty(); }
    QString mode() const;
    QString previewTitle() const;
    QString previewBody() const;
    const std::optional<Message>& replyingTo() const { return m_replyingTo; }
    const std::optional<Message>& editingMessage() const { return m_editingMessage; }
    const std::optional<QString>& draftBeforeEdit() const { return m_draftBeforeEdit; }
    const std::optional<Message>& forwarding() const { return m_forwarding; }
    bool isForwarding() const { return m_forwarding.has_value(); }
    QString replySnippet(const Message& message) const;
    QString replySenderName(const Message& message) const;

    bool showPhotoPicker() const { return m_showPhotoPicker; }
    void setShowPhotoPicker(bool on);
    bool showCamera() const { return m_showCamera; }
    void setShowCamera(bool on);
    bool showFileImporter() const { return m_showFileImporter; }
    void setShowFileImporter(bool on);
    bool showSchedulePicker() const { return m_showSchedulePicker; }
    void setShowSchedulePicker(bool on);
    QDateTime scheduleDate() const { return m_scheduleDate; }
    void setScheduleDate(const QDateTime& date);
    ConversationAttachments* attachments() const { return m_attachments; }
    QString infoMessage() const { return m_infoMessage.value_or(QString()); }
    static QString appName();
    double inputBarHeight() const { return m_inputBarHeight; }
    void setInputBarHeight(double height);
    bool recordingRequested() const { return m_recordingRequested; }
    bool typingFramesEnabled() const { return m_displayed; }

    // ---- the screen's life
    // Every showing (pushed or uncovered): the appearance steps in order.
    Q_INVOKABLE void appear();
    // Leaving the display: the running appearance is cancelled and the open
    // chat cleared when it still names this one.
    Q_INVOKABLE void disappear();
    bool appearanceRunning() const { return m_appearing; }

    // ---- composer
    Q_INVOKABLE void sendMessage(bool silent);
    // Enter in the field: the send button's primary action, only while it shows.
    Q_INVOKABLE bool enterPressed();
    Q_INVOKABLE void sendLater();
    Q_INVOKABLE void attach(const QString& kind);  // "gallery", "camera", "file"
    Q_INVOKABLE void startRecording();
    Q_INVOKABLE void closeReply();
    Q_INVOKABLE void closeEdit();
    Q_INVOKABLE void dismissInfo();
    Q_INVOKABLE void dismissForward();
    // Typing, a move of the caret, the field taking the keys: the caret
    // blinks again, for kCaretBlinkSeconds.
    Q_INVOKABLE void caretMoved();
    bool caretBlinking() const { return m_caretBlinking; }
    void reply(const Message& message);
    void edit(const Message& message);
    void forward(const Message& message);
    void showInfo(const QString& text);

    // ---- pinned bar
    Q_INVOKABLE void jumpToPinned();
    Q_INVOKABLE void unpin();

    // ---- navigation
    Q_INVOKABLE void titleTapped();
    // The header's call button: a voice call to this chat's peer.
    Q_INVOKABLE void startCall();
    Q_INVOKABLE void openUserProfile(const QString& userId);
    // "chat:" + the chat id.
    Q_INVOKABLE QString identity() const { return QStringLiteral("chat:") + m_chatId; }

signals:
    void headerChanged();
    void pinnedChanged();
    void inputTextChanged();
    void modeChanged();
    void presentationsChanged();
    void infoMessageChanged();
    void inputBarHeightChanged();
    void recordingRequestedChanged();
    void caretBlinkingChanged();
    void focusRequested();
    // Another screen is to be pushed: "group-members:<id>" or "user:<id>".
    void pushRequested(const QString& identity, const QString& kind, const QString& id);
    // The appearance steps have all run (tests wait for it).
    void appeared();

private:
    void chatsChanged();
    void onMessageSeq();
    QCoro::Task<> appearTask(quint64 generation);
    bool isCurrent(quint64 generation) const;
    // Nothing when the newest cached message is not above `unlessAbove`.
    void markReadFromCache(bool skipOwn, qint64 unlessAbove = -1);
    void setMode(const std::optional<Message>& replying, const std::optional<Message>& editing);

    QPointer<ChatService> m_service;
    QString m_chatId;
    QString m_chatName;
    ChatHistoryListController* m_list = nullptr;
    ConversationAttachments* m_attachments = nullptr;

    QString m_inputText;
    std::optional<Message> m_replyingTo;
    std::optional<Message> m_editingMessage;
    std::optional<QString> m_draftBeforeEdit;
    std::optional<Message> m_forwarding;
    bool m_showPhotoPicker = false;
    bool m_showCamera = false;
    bool m_showFileImporter = false;
    bool m_showSchedulePicker = false;
    QDateTime m_scheduleDate;
    std::optional<QString> m_infoMessage;
    double m_inputBarHeight = 60;
    int m_groupMemberCount = 0;
    bool m_recordingRequested = false;
    bool m_caretBlinking = true;
    QTimer m_caretRest;

    bool m_displayed = false;       // first display has happened
    bool m_appearing = false;
    quint64 m_generation = 0;        // bumped by every showing and leaving
    std::optional<qint64> m_lastSeq;  // the row's messageSeq as last seen
    // The row went past the newest cached message (this id) when the chat was
    // marked read: newer messages are read when they come into the cache.
    std::optional<qint64> m_readOwedAfter;
    bool m_seqKnown = false;
};
