/*
 * Drives one showing of a chat's screen: it works out the header, pinned bar, composer and pickers
 * from the service's list of chats and its message cache, and tells the view through signals. The
 * chat's row is looked up again by id on each read, so a change in the list only needs a signal to
 * refresh the header and the pinned bar. `appear` starts a coroutine that fetches the messages and
 * marks the chat read, and `disappear` cancels it by raising a generation counter. The composer is
 * in plain, replying or editing mode, and a draft set aside when an edit begins comes back when
 * the edit ends.
 */
#include "conversation/livechatviewmodel.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <limits>

#include "calls/callservice.h"
#include "chat_model/contactnames.h"
#include "chat_service/chatservice.h"
#include "conversation/conversationattachments.h"
#include "conversation/sendcontract.h"
#include "media/audiobarmodel.h"
#include "media/voiceplayer.h"
#include "platform/bidi.h"
#include "platform/clock.h"
#include "platform/filedialogs.h"
#include "platform/iso8601.h"
#include "platform/l10n.h"
#include "platform/log.h"
#include "platform/notificationcenter.h"
#include "session/users.h"

namespace {
QString l10n(const char* key) { return qtTrId(key); }

// Stands in until a real implementation is installed. It still remembers the active chat, so the
// comparison in `disappear` works the same with or without one.
class NullNotifications final : public ConversationNotifications {
public:
    std::optional<QString> activeChatId() const override { return m_active; }
    void setActiveChatId(const std::optional<QString>& chatId) override { m_active = chatId; }
    void clearNotifications(const QString&) override {}

private:
    std::optional<QString> m_active;
};

// Returns a reference to the static pointer, so `setNotifications` can assign through it. The
// pointer is not owned: whoever installs an object keeps it alive while it is installed.
ConversationNotifications*& installedNotifications() {
    static ConversationNotifications* installed = nullptr;
    return installed;
}
}  // namespace

const QString LiveChatViewModel::offlineEditText =
    QStringLiteral("Нет соединения — правка не отправлена. Попробуй ещё раз.");

void LiveChatViewModel::setNotifications(ConversationNotifications* notifications) {
    installedNotifications() = notifications;
}

ConversationNotifications& LiveChatViewModel::notifications() {
    static NullNotifications none;
    ConversationNotifications* installed = installedNotifications();
    return installed ? *installed : none;
}

// The order matters here: the list gets its callbacks before `start()`, and `m_lastSeq` is taken
// from the current row before anything can report a change.
LiveChatViewModel::LiveChatViewModel(ChatService* service, const QString& chatId, const QString& chatName,
                                     QObject* parent)
    : QObject(parent), m_service(service), m_chatId(chatId), m_chatName(chatName) {
    m_scheduleDate = QDateTime::currentDateTimeUtc().addSecs(3600);
    m_caretRest.setSingleShot(true);
    // Fires once the caret has been still for the whole interval, because `caretMoved` restarts
    // the timer each time.
    connect(&m_caretRest, &QTimer::timeout, this, [this] {
        m_caretBlinking = false;
        emit caretBlinkingChanged();
    });
    m_list = new ChatHistoryListController(service, chatId, myId(), chat(), this);
    // `callEnabled` depends on the call service alone, so the header has to be told when a call
    // starts or ends.
    connect(&CallService::shared(), &CallService::hasActiveCallChanged, this, &LiveChatViewModel::headerChanged);
    // A contact's own name is this private chat's title.
    connect(ContactNames::notifier(), &ContactNamesNotifier::changed, this, &LiveChatViewModel::headerChanged);
    m_attachments = new ConversationAttachments(service, this);
    // The list's callbacks are plain functions, not connections with a receiver, so Qt does not
    // drop them when this object goes. Each one checks this pointer first.
    QPointer<LiveChatViewModel> self(this);
    m_list->onReply = [self](const Message& m) {
        if (self)
            self->reply(m);
    };
    m_list->onEdit = [self](const Message& m) {
        if (self)
            self->edit(m);
    };
    m_list->onForward = [self](const Message& m) {
        if (self)
            self->forward(m);
    };
    m_list->onOpenProfile = [self](const QString& userId) {
        if (self)
            self->openUserProfile(userId);
    };
    m_list->onInfo = [self](const QString& text) {
        if (self)
            self->showInfo(text);
    };
    // Audio that cannot be played is said on the screen in front: here while
    // it is on view (the now-playing model says it elsewhere meanwhile).
    connect(&VoicePlayer::shared(), &VoicePlayer::playbackFailed, this,
            [this](qint64 messageId, const QString& urlString, bool noOutput, bool byQueue) {
                if (m_displayed)
                    showInfo(AudioBarModel::failureText(messageId, urlString, noOutput, byQueue));
            });
    if (service) {
        // The chat's row can be edited, added, removed, moved or replaced by a reset, so all five
        // signals lead to the same handler, which finds the row by id and needs no indexes.
        ChatListModel* rows = service->chatsModel();
        connect(rows, &QAbstractItemModel::dataChanged, this, &LiveChatViewModel::chatsChanged);
        connect(rows, &QAbstractItemModel::rowsInserted, this, &LiveChatViewModel::chatsChanged);
        connect(rows, &QAbstractItemModel::rowsRemoved, this, &LiveChatViewModel::chatsChanged);
        connect(rows, &QAbstractItemModel::rowsMoved, this, &LiveChatViewModel::chatsChanged);
        connect(rows, &QAbstractItemModel::modelReset, this, &LiveChatViewModel::chatsChanged);
        connect(service, &ChatService::typingUsersChanged, this, &LiveChatViewModel::headerChanged);
        NotificationCenter::defaultCenter().observe(NotificationName::messagesDidChange, this,
                                                    [this](const QVariantMap& info) {
                                                        if (info.value(QStringLiteral("chatId")).toString() != m_chatId)
                                                            return;
                                                        // The pinned bar's text is read from the message
                                                        // cache, so it can change when only the messages
                                                        // did.
                                                        emit pinnedChanged();
                                                        // Settles a read left open by `markReadFromCache`.
                                                        // It waits while the appearance is still running,
                                                        // since that ends with a mark of its own.
                                                        if (m_readOwedAfter && m_displayed && !m_appearing)
                                                            markReadFromCache(true, *m_readOwedAfter);
                                                    });
    }
    const std::optional<ChatListItem> row = chat();
    // The sequence known at opening is the baseline: if the row says 57 now, a later change that
    // still says 57 counts as no new message, while 58 does.
    m_lastSeq = row ? std::optional<qint64>(row->messageSeq) : std::nullopt;
    m_list->start();
}

// Covers a screen deleted without a call to `disappear`, which would otherwise stay registered as
// the active chat. The list is a child object, deleted only after this body, so it can still be
// told.
LiveChatViewModel::~LiveChatViewModel() {
    if (m_appearing || m_displayed)
        disappear();
}

QString LiveChatViewModel::myId() const {
    return m_service ? m_service->currentUserId().value_or(QString()) : QString();
}

// Returns a copy found by a linear search, so a method that needs several fields fetches the row
// once. Empty means no service or a chat that is not in the list, and callers handle both alike.
std::optional<ChatListItem> LiveChatViewModel::chat() const {
    if (!m_service)
        return std::nullopt;
    for (const ChatListItem& c : m_service->chats())
        if (c.id == m_chatId)
            return c;
    return std::nullopt;
}

bool LiveChatViewModel::isGroup() const {
    const std::optional<ChatListItem> c = chat();
    return c && c->type == QLatin1String("group");
}

QString LiveChatViewModel::appName() {
    // Qt returns the application's name when no display name was set, so a display name equal to
    // it is treated as unset.
    const QString display = QGuiApplication::applicationDisplayName();
    if (!display.isEmpty() && display != QCoreApplication::applicationName())
        return display;
    return QStringLiteral("Brelo");
}

// ---- header

QString LiveChatViewModel::chatTitle() const {
    // The name given at opening serves until the list has the chat, and again if the row goes
    // away.
    const std::optional<ChatListItem> c = chat();
    return c ? c->displayName(myId()) : m_chatName;
}

// Isolated so that a right-to-left name does not reorder the text around it. `startCall` passes
// the plain title instead.
QString LiveChatViewModel::headerTitle() const { return Bidi::isolate(chatTitle()); }

// The first match wins: member count for a group, then typing, then online, then last seen. The
// count comes from the members fetched in `appearTask`. Without a row or a peer, the last-seen
// text is built from empty values.
QString LiveChatViewModel::statusText() const {
    const std::optional<ChatListItem> c = chat();
    if (c && c->type == QLatin1String("group"))
        return QString::number(m_groupMemberCount) + QLatin1Char(' ') + l10n("members");
    const std::optional<OtherUser> peer = c ? c->otherUser : std::nullopt;
    if (peer && m_service && m_service->typingUsers().value(m_chatId).contains(peer->id))
        return l10n("typing");
    if (peer && peer->isOnline)
        return l10n("online");
    return LastSeenStatus::text(peer ? peer->lastSeenAt : std::nullopt, peer ? peer->lastSeenApprox : std::nullopt,
                                L10n::shared());
}

// Must agree with `statusText`: true for exactly the typing and online cases of a private chat.
bool LiveChatViewModel::statusHighlighted() const {
    const std::optional<ChatListItem> c = chat();
    if (!c || c->type == QLatin1String("group") || !c->otherUser)
        return false;
    return (m_service && m_service->typingUsers().value(m_chatId).contains(c->otherUser->id)) ||
           c->otherUser->isOnline;
}

// A chat that is not in the list does not count as a group, so the button shows for it.
bool LiveChatViewModel::showCallButton() const { return !isGroup(); }

bool LiveChatViewModel::callEnabled() const { return !CallService::shared().hasActiveCall(); }

void LiveChatViewModel::startCall() {
    // Checks both conditions again, so a request made while a call is active does nothing whatever
    // the button shows.
    if (showCallButton() && callEnabled())
        CallService::shared().startOutgoing(m_chatId, chatTitle());
}

// ---- pinned bar

std::optional<qint64> LiveChatViewModel::pinnedChatMessageId() const {
    const std::optional<ChatListItem> c = chat();
    if (!c)
        return std::nullopt;
    // The user's own pin hides the one shared by the chat. `pinnedScope` has to make the same
    // choice, because `unpin` removes the pin in that scope and it must be the one on the bar.
    return c->myPinnedMessageId ? c->myPinnedMessageId : c->pinnedMessageId;
}

QString LiveChatViewModel::pinnedScope() const {
    const std::optional<ChatListItem> c = chat();
    return c && c->myPinnedMessageId ? QStringLiteral("me") : QStringLiteral("all");
}

QString LiveChatViewModel::pinnedText() const {
    const std::optional<qint64> id = pinnedChatMessageId();
    if (id && m_service) {
        // Only the cache is searched, with a limit of 100 messages. A pin that is not among them
        // gets the general label instead of its text.
        const std::optional<QList<Message>> cached = m_service->store().messagesOrNil(m_chatId, 100);
        for (const Message& m : cached.value_or(QList<Message>()))
            if (m.id == *id)
                return m.displayText();
    }
    return l10n("pinned_message");
}

void LiveChatViewModel::jumpToPinned() {
    const std::optional<qint64> id = pinnedChatMessageId();
    if (!id)
        return;
    // Posted with the chat's id beside the message's, so that a receiver can tell which chat is
    // meant.
    NotificationCenter::defaultCenter().post(NotificationName::chatScrollToMessage,
                                             MessageStore::scrollToMessageUserInfo(m_chatId, *id));
}

void LiveChatViewModel::unpin() {
    if (m_service && hasPinned())
        m_service->pinMessage(m_chatId, std::nullopt, pinnedScope());
}

// ---- chat row changes

void LiveChatViewModel::chatsChanged() {
    emit headerChanged();
    emit pinnedChanged();
    const std::optional<ChatListItem> row = chat();
    const std::optional<qint64> seq = row ? std::optional<qint64>(row->messageSeq) : std::nullopt;
    // A row that appears or disappears counts as a change too, since an empty value differs from a
    // number. The new value is stored even off screen; the next `appear` does its own marking.
    if (seq != m_lastSeq) {
        m_lastSeq = seq;
        if (m_displayed)
            onMessageSeq();
    }
}

void LiveChatViewModel::onMessageSeq() { markReadFromCache(true); }

// Marks the chat read up to the newest cached message and notes when the row already counts a
// later one. Say the row is at 58 and the cache ends at 57: 57 is marked and `m_readOwedAfter`
// becomes 57. Later message changes call this with `unlessAbove` 57, which returns early until 58
// is cached; then 58 is marked and the note is cleared.
void LiveChatViewModel::markReadFromCache(bool skipOwn, qint64 unlessAbove) {
    if (!m_service)
        return;
    // The newest service message: sends still on their way have no id yet.
    const std::optional<MessageStore::Span> newest =
        m_service->store().messagesBefore(m_chatId, std::numeric_limits<qint64>::max(), 1);
    const std::optional<ChatListItem> row = chat();
    const qint64 newestId = newest && !newest->messages.isEmpty() ? newest->messages.last().id : 0;
    if (newestId <= unlessAbove)
        return;
    // A fetched list of chats moves the row before the messages it counts arrive.
    m_readOwedAfter = row && row->messageSeq > newestId ? std::optional<qint64>(newestId) : std::nullopt;
    // With nothing cached there is no id to mark, but a read still owed has been noted above.
    if (newestId == 0)
        return;
    const Message& last = newest->messages.last();
    // While the chat is on view, a newest message of the user's own is not marked. An appearance
    // passes false, so it marks the chat whoever wrote last.
    if (skipOwn && last.senderId && *last.senderId == myId())
        return;
    m_service->markRead(m_chatId, last.id);
}

// ---- showing and leaving

void LiveChatViewModel::appear() {
    // Each appearance takes a new number, so a coroutine left from an earlier one finds itself out
    // of date after its next wait.
    const quint64 generation = ++m_generation;
    m_displayed = true;
    AudioBarModel::shared().setSaysFailures(this, true);
    // Set before the coroutine starts, and holds back the owed read in the message observer until
    // the fetch is done.
    m_appearing = true;
    m_list->refreshSettings();
    appearTask(generation);
}

bool LiveChatViewModel::isCurrent(quint64 generation) const { return generation == m_generation; }

// The object may be deleted or the screen left during either wait. So after each one the guard,
// which lives in the coroutine's frame, is tested first, and only then the members behind it.
QCoro::Task<> LiveChatViewModel::appearTask(quint64 generation) {
    QPointer<LiveChatViewModel> self(this);
    if (!m_service)
        co_return;
    if (isGroup()) {
        auto fetch = m_service->fetchMembers(m_chatId);
        const QList<ChatMember> members = co_await fetch;
        if (!self || !isCurrent(generation) || !m_service)
            co_return;
        m_groupMemberCount = int(members.size());
        emit headerChanged();
        m_service->seedGroupReadState(m_chatId, members);
    }
    // For a group this comes after the members are fetched and the check has passed, so a screen
    // left during that wait never registers itself as active.
    notifications().setActiveChatId(m_chatId);
    notifications().clearNotifications(m_chatId);
    m_service->purgeStaleOptimistics(m_chatId, 120);
    // The badge is cleared locally right away, without waiting for the messages.
    m_service->modifyChat(m_chatId, [](ChatListItem& row) { row.unreadCount = 0; });
    {
        auto fetch = m_service->fetchMessages(m_chatId, std::nullopt, std::nullopt);
        co_await fetch;
    }
    if (!self || !isCurrent(generation) || !m_service)
        co_return;
    // Runs after the fetch so that the newest cached message includes what it brought.
    // `m_appearing` drops only afterwards, which lets the observer take over any read still owed.
    markReadFromCache(false);
    m_appearing = false;
    emit appeared();
}

// May also run from the destructor, so it relies only on members that are still alive there.
void LiveChatViewModel::disappear() {
    ++m_generation;  // cancels a running appearance
    m_appearing = false;
    m_displayed = false;
    AudioBarModel::shared().setSaysFailures(this, false);
    m_list->leaving();
    ConversationNotifications& n = notifications();
    // Another chat's screen may have appeared before this one left. Its id is then the active one
    // and must stay.
    if (n.activeChatId() == std::optional<QString>(m_chatId))
        n.setActiveChatId(std::nullopt);
}

// ---- composer

void LiveChatViewModel::caretMoved() {
    // Restarting on each move keeps the flag up during steady typing; the signal goes out only for
    // the first move after a rest.
    m_caretRest.start(Clock::scaledMs(kCaretBlinkSeconds));
    if (m_caretBlinking)
        return;
    m_caretBlinking = true;
    emit caretBlinkingChanged();
}

void LiveChatViewModel::setInputText(const QString& text) {
    // Setting the same text again sends no signal and no typing notice.
    if (text == m_inputText)
        return;
    m_inputText = text;
    emit inputTextChanged();
    if (m_displayed && m_service)
        m_service->sendTyping(m_chatId);
}

// `reply` and `edit` each clear the other's message, so at most one of the two is set.
QString LiveChatViewModel::mode() const {
    if (m_editingMessage)
        return QStringLiteral("editing");
    if (m_replyingTo)
        return QStringLiteral("replying");
    return QStringLiteral("plain");
}

// Text comes first, and otherwise the first attachment stands for all: an untitled picture
// followed by a document reads as a photo. A message with neither gives an empty quote.
QString LiveChatViewModel::replySnippet(const Message& m) const {
    if (m.text && !m.text->isEmpty())
        return *m.text;
    if (m.media.isEmpty())
        return QString();
    if (m.media.first().type.startsWith(QLatin1String("image/")))
        return l10n("photo");
    return m.media.first().displayName();
}

QString LiveChatViewModel::replySenderName(const Message& m) const {
    if (!m.senderId)
        return m_chatName;
    if (*m.senderId == myId())
        return l10n("you");
    // Tries the list's member names, then the sender carried by the message, and falls back to the
    // chat's name when both are missing.
    if (isGroup()) {
        // In a group the quote names the member, not the group.
        const QString member = m_list->memberNames().value(*m.senderId);
        if (!member.isEmpty())
            return member;
        if (m.sender)
            return m.sender->displayName();
    }
    return m_chatName;
}

QString LiveChatViewModel::previewTitle() const {
    if (m_editingMessage)
        return l10n("edit");
    if (m_replyingTo)
        return Bidi::isolate(replySenderName(*m_replyingTo));
    return QString();
}

QString LiveChatViewModel::previewBody() const {
    if (m_editingMessage)
        return m_editingMessage->text.value_or(QString());
    if (m_replyingTo)
        return replySnippet(*m_replyingTo);
    return QString();
}

// Replaces both values before the one signal, so the view never sees half a change. Callers may
// pass the current members to keep them, as `closeReply` and `closeEdit` do.
void LiveChatViewModel::setMode(const std::optional<Message>& replying, const std::optional<Message>& editing) {
    m_replyingTo = replying;
    m_editingMessage = editing;
    emit modeChanged();
}

void LiveChatViewModel::reply(const Message& message) {
    // Replying during an edit drops the edit and brings the draft back: with "hi" typed before the
    // edit began, the field shows "hi" again, not the edited message's text.
    if (m_editingMessage) {
        const QString draft = m_draftBeforeEdit.value_or(QString());
        m_draftBeforeEdit.reset();
        setInputText(draft);
    }
    setMode(message, std::nullopt);
    emit focusRequested();
}

void LiveChatViewModel::edit(const Message& message) {
    // Saved only on entering edit mode. Going straight from editing one message to another must
    // keep the user's draft, as the field then holds the first message's text.
    if (!m_editingMessage)
        m_draftBeforeEdit = m_inputText;
    setMode(std::nullopt, message);
    setInputText(message.text.value_or(QString()));
    emit focusRequested();
}

void LiveChatViewModel::forward(const Message& message) {
    m_forwarding = message;
    emit presentationsChanged();
}

void LiveChatViewModel::dismissForward() {
    m_forwarding.reset();
    emit presentationsChanged();
}

void LiveChatViewModel::closeReply() {
    if (!m_replyingTo)
        return;
    setMode(std::nullopt, m_editingMessage);
}

void LiveChatViewModel::closeEdit() {
    if (!m_editingMessage)
        return;
    // The mode changes before the text, so the draft comes back to a composer that is no longer
    // editing.
    setMode(m_replyingTo, std::nullopt);
    const QString draft = m_draftBeforeEdit.value_or(QString());
    m_draftBeforeEdit.reset();
    setInputText(draft);
}

void LiveChatViewModel::showInfo(const QString& text) {
    m_infoMessage = text;
    emit infoMessageChanged();
}

void LiveChatViewModel::dismissInfo() {
    m_infoMessage.reset();
    emit infoMessageChanged();
}

void LiveChatViewModel::sendMessage(bool silent) {
    // Text of spaces alone counts as empty. That holds for an edit too: it then stays open and
    // nothing is sent.
    const QString text = m_inputText.trimmed();
    if (text.isEmpty() || !m_service)
        return;
    if (m_editingMessage) {
        // Returns with the edit still open and the typed text in place, so the user can try again
        // once connected.
        if (!m_service->isConnected()) {
            showInfo(offlineEditText);
            return;
        }
        const qint64 id = m_editingMessage->id;
        m_service->editMessage(m_chatId, id, text);
        // The cached copy takes the new text and the current time here as well, beside the request
        // to the service.
        m_service->store().editMessage(m_chatId, id, text, Iso8601::now());
        const QString draft = m_draftBeforeEdit.value_or(QString());
        m_draftBeforeEdit.reset();
        setMode(m_replyingTo, std::nullopt);
        setInputText(draft);
        return;
    }
    std::optional<qint64> target;
    std::optional<ReplyTo> snapshot;
    if (m_replyingTo) {
        // A message still being sent has no service id of 1 or more to refer to. The reply then
        // goes without a target, but the snapshot still carries the quoted text and name.
        if (m_replyingTo->id >= 1)
            target = m_replyingTo->id;
        snapshot = ReplyTo{m_replyingTo->id, replySnippet(*m_replyingTo), replySenderName(*m_replyingTo)};
    }
    SendContract::sendText(*m_service, m_chatId, text, target, snapshot, silent);
    setInputText(QString());
    if (m_replyingTo)
        setMode(std::nullopt, m_editingMessage);
}

// The result tells the caller whether the key led to a send; on false nothing was done.
bool LiveChatViewModel::enterPressed() {
    if (!canSend())
        return false;
    sendMessage(false);
    return true;
}

void LiveChatViewModel::sendLater() {
    // Each opening offers one hour from now, so 14:10 gives 15:10 and an earlier choice does not
    // linger. The fields are set directly so that one signal covers both.
    m_scheduleDate = QDateTime::currentDateTimeUtc().addSecs(3600);
    m_showSchedulePicker = true;
    emit presentationsChanged();
}

void LiveChatViewModel::attach(const QString& kind) {
    // A file dialog that cannot be built would take the application down.
    if ((kind == QLatin1String("gallery") || kind == QLatin1String("file")) && !FileDialogs::shared().available()) {
        showInfo(qtTrId("file_dialog_unavailable"));
        return;
    }
    // A kind other than these three is ignored. The camera needs no file dialog and so skips the
    // check above.
    if (kind == QLatin1String("gallery"))
        setShowPhotoPicker(true);
    else if (kind == QLatin1String("camera"))
        setShowCamera(true);
    else if (kind == QLatin1String("file"))
        setShowFileImporter(true);
}

void LiveChatViewModel::startRecording() {
    m_recordingRequested = true;
    emit recordingRequestedChanged();
    m_attachments->startRecording();
}

void LiveChatViewModel::setScheduleDate(const QDateTime& date) {
    // An invalid date is dropped and the last valid one stays.
    if (date == m_scheduleDate || !date.isValid())
        return;
    m_scheduleDate = date;
    emit presentationsChanged();
}

// This switch and the three below share one signal, sent only on a real change, so a view that
// writes back the value it was just given causes no further round.
void LiveChatViewModel::setShowPhotoPicker(bool on) {
    if (on != m_showPhotoPicker) {
        m_showPhotoPicker = on;
        emit presentationsChanged();
    }
}
void LiveChatViewModel::setShowCamera(bool on) {
    if (on != m_showCamera) {
        m_showCamera = on;
        emit presentationsChanged();
    }
}
void LiveChatViewModel::setShowFileImporter(bool on) {
    if (on != m_showFileImporter) {
        m_showFileImporter = on;
        emit presentationsChanged();
    }
}
void LiveChatViewModel::setShowSchedulePicker(bool on) {
    if (on != m_showSchedulePicker) {
        m_showSchedulePicker = on;
        emit presentationsChanged();
    }
}

void LiveChatViewModel::setInputBarHeight(double height) {
    if (height == m_inputBarHeight)
        return;
    m_inputBarHeight = height;
    // The list gets the new inset before the signal, so handlers of the signal find it already
    // adjusted.
    m_list->setBottomInset(height);
    emit inputBarHeightChanged();
}

// ---- navigation

void LiveChatViewModel::titleTapped() {
    const std::optional<ChatListItem> c = chat();
    if (c && c->type == QLatin1String("group")) {
        // The first argument joins the kind of screen and the id, as in "group-members:42"; the
        // same two follow separately.
        emit pushRequested(QStringLiteral("group-members:") + m_chatId, QStringLiteral("group-members"), m_chatId);
        return;
    }
    if (c && c->otherUser)
        openUserProfile(c->otherUser->id);
}

void LiveChatViewModel::openUserProfile(const QString& userId) {
    // The user's own profile is not opened from here, whether the tap came from the header or from
    // a message.
    if (userId.isEmpty() || userId == myId())
        return;
    emit pushRequested(QStringLiteral("user:") + userId, QStringLiteral("user"), userId);
}
