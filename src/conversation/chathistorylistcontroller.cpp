// The list model itself: its rows (each built when the view first asks for
// it), their appearance, the list's set-up and the group's member names.
#include "conversation/chathistorylistcontroller.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

#include "chat_service/chatservice.h"
#include "conversation/localphotoprovider.h"
#include "platform/bidi.h"
#include "platform/l10n.h"
#include "platform/notificationcenter.h"
#include "platform/settingkeys.h"

// Serves a chat's messages as a list model and builds each row's display data on first request.
// Three containers run in parallel, m_messages, m_ids and m_rows, and insertRun() and
// removeRowRange() change all three together; an empty slot in m_rows means "not built yet".
// Building reads a shared context of names, colours and sizes, which rowsChangedInPlace() throws
// away with the built rows when such a value changes. Single rows go through markChanged() and are
// announced later by flushChanged(). start() loads the first messages and then subscribes to
// notifications.
ChatHistoryListController::ChatHistoryListController(ChatService* service, const QString& chatId,
                                                     const QString& myId, const std::optional<ChatListItem>& chat,
                                                     QObject* parent, int window)
    : QAbstractListModel(parent), m_service(service), m_chatId(chatId), m_myId(myId), m_chat(chat),
      m_window(window) {
    // A caller may ask for a window larger than kMaxRows; the limit then grows with it, so the
    // window always fits.
    m_maxRows = std::max(kMaxRows, window);
    // The list is still empty here, so this only sets font size and corners and announces no rows.
    refreshSettings();
    // What a screen reader says of the rows follows the interface's language.
    connect(&L10n::shared(), &L10n::languageChanged, this, [this] {
        // The built rows can stay: data() works out both spoken roles at each call, so it is
        // enough to have them read again. With no messages index(0) would be invalid, hence the
        // check.
        if (!m_messages.isEmpty())
            emit dataChanged(index(0), index(int(m_messages.size()) - 1), {SpokenNameRole, SpokenDescriptionRole});
    });
}

ChatHistoryListController::~ChatHistoryListController() {
    // The store hears from this list only if m_retainedFrom is set and the service is still there.
    if (m_service && m_retainedFrom)
        m_service->store().retainFrom(m_chatId, std::nullopt);
    // What the allocator keeps of the chat's rows goes back to the system
    // when its screen has gone (Conversations::open).
}

// ---- model

int ChatHistoryListController::rowCount(const QModelIndex& parent) const {
    // A flat list has no children, so a valid parent must give 0, as Qt's models require.
    return parent.isValid() ? 0 : int(m_messages.size());
}

// Gathers what a row needs besides its own message. Names, failed ids, colours and the group's
// read mark are copies as of this call and stay so until m_context is reset. The two functions ask
// at call time instead. findMessage holds a bare this, so a context must not outlive the
// controller.
RowContext ChatHistoryListController::context() const {
    RowContext c;
    c.chatId = m_chatId;
    c.myId = m_myId;
    c.chat = m_chat;
    c.findMessage = [this](qint64 id) { return messageWithId(id); };
    c.failedClientIds = m_failedClientIds;
    c.memberNames = m_memberNames;
    c.memberAvatars = m_memberAvatars;
    // The function below may run much later, so it holds a guarded pointer and answers false once
    // the service is gone.
    QPointer<ChatService> service = m_service;
    c.groupReadUpTo = service ? service->groupReadUpTo(m_chatId) : 0;
    c.hasLocalImage = [service](const QString& clientId) {
        return service && service->localImageData().contains(clientId);
    };
    c.accent = m_accent;
    c.fontSize = m_fontSize;
    c.cornerRadius = m_bubbleCorners;
    return c;
}

// Hands out a copy that survives later list changes; an index out of range gives a default row.
MessageRow ChatHistoryListController::row(int index) const {
    if (index < 0 || index >= int(m_messages.size()))
        return {};
    return cachedRow(index);
}

// Builds the row if its slot is empty and keeps it. The index is not checked here, so callers do
// that. The reference survives insertions elsewhere, since only the pointers in m_rows move, but
// ends when the row is reset or removed.
const MessageRow& ChatHistoryListController::cachedRow(int index) const {
    std::unique_ptr<MessageRow>& cached = m_rows[size_t(index)];
    if (!cached) {
        // Made once and shared by all the rows built until the next reset, so the name tables are
        // not copied for each row.
        if (!m_context)
            m_context = context();
        cached = std::make_unique<MessageRow>(MessageRowBuilder::build(m_messages.at(index), *m_context));
    }
    return *cached;
}

// Finds the row of an id, or -1. Ids from 0 up come first and ascend, so they are found by
// halving; negative ids follow in no assumed order and are searched from the end. With ids 3, 7,
// 9, -2, looking for 7 gives row 1, for 8 stops at the 9 and gives -1, and for -2 gives row 3.
int ChatHistoryListController::rowOfId(qint64 id) const {
    if (id >= 0) {
        // Service rows come first, in id order.
        const auto end = m_ids.cend();
        // The test x >= 0 makes the negative tail count as "past the target". Without it -2 would
        // be less than any id sought and break the order the search relies on.
        const auto at = std::partition_point(m_ids.cbegin(), end, [id](qint64 x) { return x >= 0 && x < id; });
        return at != end && *at == id ? int(at - m_ids.cbegin()) : -1;
    }
    for (int r = int(m_ids.size()) - 1; r >= 0 && m_ids[size_t(r)] < 0; --r)
        if (m_ids[size_t(r)] == id)
            return r;
    return -1;
}

// Null when the id is not loaded. The pointer is good only until the list next changes.
const Message* ChatHistoryListController::messageWithId(qint64 id) const {
    const int r = rowOfId(id);
    return r < 0 ? nullptr : &m_messages.at(r);
}

// Most roles read the built row. Reading any role of a row builds it, so the view's own requests
// decide which rows cost anything.
QVariant ChatHistoryListController::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(m_messages.size()))
        return {};
    const MessageRow& r = cachedRow(index.row());
    switch (role) {
    case MessageIdRole: return QVariant::fromValue(r.messageId);
    case ClientIdRole: return r.clientId;
    case IsMineRole: return r.isMine;
    case StatusRole: return MessageRowBuilder::statusName(r.status);
    case KindRole: return MessageRowBuilder::kindName(r.kind);
    case LabelRole: return r.label;
    case PlainTextRole: return r.text;
    case TimeRole: return r.time;
    case SenderNameRole: return r.senderName ? Bidi::isolate(*r.senderName) : QString();
    // A row without a colour of its own takes the current accent.
    case SenderColorRole: return r.senderColor.isValid() ? r.senderColor : m_accent;
    case ShowAvatarRole: return r.showAvatar;
    case AvatarLetterRole: return Bidi::initial(r.avatarName);
    case AvatarUrlRole: return r.avatarUrl;
    case AvatarColorRole: return r.avatarAccent;
    case BubbleColorRole: return r.bubbleColor;
    // A picture known only locally counts as media too, so the bubble can show it before any
    // address exists.
    case HasMediaRole: return r.hasMedia || r.hasLocalImage;
    case IsUploadingRole: return r.isUploading;
    case LocalImageRole: return r.hasLocalImage ? LocalPhotoProvider::address(r.clientId) : QString();
    case ImageUrlsRole: return r.imageUrls;
    // A local picture makes the count at least 1: with no addresses it gives 1, with three it
    // stays 3.
    case UrlCountRole: return std::max(r.urlCount, r.hasLocalImage ? 1 : 0);
    case MediaWidthRole: return r.mediaWidth;
    case MediaHeightRole: return r.mediaHeight;
    case FileNameRole: return Bidi::shownFileName(r.fileName);
    case FileSizeTextRole: return r.fileSizeText.value_or(QString());
    case FileIconRole: return r.fileIconSymbol;
    case FileUploadingRole: return r.fileUploading;
    case VoiceDurationRole: return r.voiceDuration;
    case VoiceUploadingRole: return r.voiceUploading;
    case MusicTitleRole: return Bidi::isolate(r.musicTitle);
    case MusicDurationRole: return r.musicDuration;
    case MusicUploadingRole: return r.musicUploading;
    case IsForwardedRole: return r.forwardedFrom.has_value();
    case HasQuoteRole: return r.replySender.has_value();
    case VoiceUrlRole: return r.voiceUrl;
    case MusicUrlRole: return r.musicUrl;
    case FileUrlRole: return r.fileUrl;
    case RightToLeftRole: return r.rightToLeft;
    case SpokenNameRole: return MessageRowBuilder::spokenName(r);
    case SpokenDescriptionRole: return MessageRowBuilder::spokenDescription(r);
    default: return {};
    }
}

// The names by which QML delegates read the roles. A role added to data() needs an entry here too,
// and a renamed one breaks the delegates that use the old name.
QHash<int, QByteArray> ChatHistoryListController::roleNames() const {
    return {{MessageIdRole, "messageId"},         {ClientIdRole, "clientId"},
            {IsMineRole, "isMine"},               {StatusRole, "status"},
            {KindRole, "kind"},                   {LabelRole, "label"},
            {PlainTextRole, "plainText"},         {TimeRole, "time"},
            {SenderNameRole, "senderName"},       {SenderColorRole, "senderColor"},
            {ShowAvatarRole, "showAvatar"},       {AvatarLetterRole, "avatarLetter"},
            {AvatarUrlRole, "avatarUrl"},         {AvatarColorRole, "avatarColor"},
            {BubbleColorRole, "bubbleColor"},     {HasMediaRole, "hasMedia"},
            {IsUploadingRole, "isUploading"},     {LocalImageRole, "localImage"},
            {ImageUrlsRole, "imageUrls"},         {UrlCountRole, "urlCount"},
            {MediaWidthRole, "mediaWidth"},       {MediaHeightRole, "mediaHeight"},
            {FileNameRole, "fileName"},           {FileSizeTextRole, "fileSizeText"},
            {FileIconRole, "fileIcon"},           {FileUploadingRole, "fileUploading"},
            {VoiceDurationRole, "voiceDuration"}, {VoiceUploadingRole, "voiceUploading"},
            {MusicTitleRole, "musicTitle"},       {MusicDurationRole, "musicDuration"},
            {MusicUploadingRole, "musicUploading"}, {IsForwardedRole, "isForwarded"},
            {HasQuoteRole, "hasQuote"},           {VoiceUrlRole, "voiceUrl"},
            {MusicUrlRole, "musicUrl"},           {FileUrlRole, "fileUrl"},
            {RightToLeftRole, "rightToLeft"},     {SpokenNameRole, "spokenName"},
            {SpokenDescriptionRole, "spokenDescription"}};
}

// ---- appearance

void ChatHistoryListController::setAccentColor(const QColor& accent) {
    // Setting the same colour again must not throw away every built row.
    if (accent == m_accent)
        return;
    m_accent = accent;
    rowsChangedInPlace();
    emit appearanceChanged();
}

// Darkens by lowering the value and raising the saturation by 0.1, so the result does not turn
// dull. With amount 0.25, a value of 0.8 becomes 0.6 and a saturation of 0.95 stops at 1. The
// amount should lie between 0 and 1; alpha is kept.
QColor ChatHistoryListController::darkenColor(const QColor& color, double amount) {
    float h = 0, s = 0, v = 0, a = 0;
    color.toHsv().getHsvF(&h, &s, &v, &a);
    // Qt reports hue -1 for greys, which have none; 0 takes its place.
    if (h < 0)
        h = 0;
    return QColor::fromHsvF(h, std::min(1.0f, s + 0.1f), float(v * (1 - amount)), a);
}

QColor ChatHistoryListController::badgeColor() const { return darkenColor(m_accent, 0.25); }

// Reads font size and bubble corners again. Values below the minimum fall back to 16 and are not
// raised to the limit: a font of 12 becomes 16, while 13 stays 13. If neither differs from before,
// the built rows are kept.
void ChatHistoryListController::refreshSettings() {
    double font = SettingKeys::fontSize.get();
    double corners = SettingKeys::bubbleCorners.get();
    if (font < 13)
        font = 16;
    if (corners < 4)
        corners = 16;
    if (font == m_fontSize && corners == m_bubbleCorners)
        return;
    m_fontSize = font;
    m_bubbleCorners = corners;
    rowsChangedInPlace();
    emit appearanceChanged();
}

void ChatHistoryListController::setBottomInset(double inset) {
    // The difference is taken from the last accepted inset, so small steps add up: two steps of
    // 0.3 make 0.6 and pass.
    if (std::abs(inset - m_bottomInset) <= 0.5)
        return;
    // Asked before the inset changes and its signal lets the view move; afterwards a reader at the
    // end might no longer count as being there.
    const bool near = isNearBottom();
    m_bottomInset = inset;
    emit bottomInsetChanged();
    if (near && !m_messages.isEmpty())
        emit scrollToEndRequested(false);
}

// ---- set-up

void ChatHistoryListController::start() {
    // A second call would load again and subscribe every handler twice.
    if (m_started)
        return;
    m_started = true;
    loadInitial();
    loadMemberNamesIfGroup();
    observeFileTransfers();
    NotificationCenter& center = NotificationCenter::defaultCenter();
    center.observe(NotificationName::messagesDidChange, this, [this](const QVariantMap& info) {
        // The key is built once and the string is compared in place, so notifications for other
        // chats cost no copy. The type has to be tested before the cast, which is valid only for a
        // real QString.
        static const QString chatIdKey = QStringLiteral("chatId");
        const auto chat = info.constFind(chatIdKey);
        if (chat != info.cend() && chat->metaType() == QMetaType::fromType<QString>() &&
            *static_cast<const QString*>(chat->constData()) == m_chatId)
            messagesDidChange(info);
    });
    center.observe(NotificationName::readReceiptDidChange, this, [this](const QVariantMap& info) {
        // A missing key also reads as an empty string, so its presence is tested as well as its
        // value.
        if (info.value(QStringLiteral("chatId")).toString() == m_chatId && info.contains(QStringLiteral("chatId")))
            readReceiptDidChange();
    });
    center.observe(NotificationName::chatScrollToMessage, this, [this](const QVariantMap& info) {
        const QVariant chat = info.value(QStringLiteral("chat_id"));
        const QVariant id = info.value(QStringLiteral("message_id"));
        if (chat.typeId() != QMetaType::QString || chat.toString() != m_chatId)
            return;
        bool ok = false;
        const qint64 target = id.toLongLong(&ok);
        // toLongLong() would also accept the text "42"; only ids that arrive as numbers are
        // followed.
        if (!ok || id.typeId() == QMetaType::QString)
            return;
        scrollToMessage(target, 5);
    });
}

// For changes that touch the look of all rows but not their number. The context goes first, so the
// next build reads fresh values, and m_rows is refilled with empty slots because cachedRow()
// indexes it by row.
void ChatHistoryListController::rowsChangedInPlace() {
    m_context.reset();
    m_rows.clear();
    m_rows.resize(size_t(m_messages.size()));
    if (!m_messages.isEmpty())
        emit dataChanged(index(0), index(int(m_messages.size()) - 1));
}

// Fills an empty list with twenty sample rows so that each kind of bubble is built once. A list
// that already has messages is left alone. The ids run from 1 to 20 in ascending order, as
// rowOfId() needs.
void ChatHistoryListController::showWarmUpRows() {
    if (!m_messages.isEmpty())
        return;
    const QString peer = QStringLiteral("warm-up-peer");
    const auto message = [&](qint64 id, bool mine, const QString& text) {
        Message m;
        m.id = id;
        m.chatId = m_chatId;
        m.senderId = mine ? m_myId : peer;
        m.text = text;
        // The id doubles as the minute, padded to two digits: id 7 gives 10:07. Up to 20 it
        // remains a valid time.
        m.createdAt = QStringLiteral("2024-05-01T10:%1:00Z").arg(id, 2, 10, QLatin1Char('0'));
        return m;
    };
    // As many rows as fill a screen, of each kind in turn.
    QList<Message> rows;
    // Each round adds five rows, so base takes the values 0, 5, 10 and 15.
    for (qint64 base = 0; base < 20; base += 5) {
        // The first one holds every Latin letter and digit, so their glyphs
        // are drawn once before any chat.
        rows << message(base + 1, false,
                        base == 0 ? QStringLiteral("Pack my box with five dozen liquor jugs. SPHINX OF BLACK QUARTZ, "
                                                   "JUDGE MY VOW! 0123456789")
                                  : QStringLiteral("Hello there"));
        rows << message(base + 2, true,
                        QStringLiteral("A longer line that wraps over a few lines in its bubble, the way people "
                                       "write when they tell what happened on the way home."));
        Message reply = message(base + 3, false, QStringLiteral("An answer"));
        // Points at the row just before it, which is in the same run, so the quoted message can be
        // looked up.
        reply.replyTo = ReplyTo{base + 2, QStringLiteral("A longer line"), QStringLiteral("Someone")};
        rows << reply;
        Message forward = message(base + 4, true, QStringLiteral("A note passed on"));
        forward.forwardedFromName = QStringLiteral("Someone Else");
        rows << forward;
        rows << message(base + 5, false, QStringLiteral("See https://example.org/page and docs.example.com for more"));
    }
    insertRun(0, rows);
    emit countChanged();
}

// ---- rows

std::optional<qint64> ChatHistoryListController::firstServiceId() const {
    // Service ids come first, so a negative id in the first row means there are none at all.
    if (m_messages.isEmpty() || m_messages.first().id < 0)
        return std::nullopt;
    return m_messages.first().id;
}

std::optional<qint64> ChatHistoryListController::lastServiceId() const {
    // Steps back over the negative ids at the end; the first id from 0 up is the highest one
    // loaded.
    for (qsizetype r = m_messages.size() - 1; r >= 0; --r)
        if (m_messages.at(r).id >= 0)
            return m_messages.at(r).id;
    return std::nullopt;
}

// Inserts messages as one block before row at. The caller picks a place that keeps ids from 0 up
// ascending and ahead of negative ones, since rowOfId() depends on it and nothing here checks it.
void ChatHistoryListController::insertRun(int at, const QList<Message>& run) {
    if (run.isEmpty())
        return;
    const qsizetype n = run.size();
    m_rowsRead += n;
    // Qt wants the last row included: three messages at row 10 are announced as 10 to 12. All
    // three containers must change between this call and endInsertRows().
    beginInsertRows({}, at, at + int(n) - 1);
    if (at == int(m_messages.size())) {
        m_messages.append(run);
    } else {
        // The rows below move once for the whole run.
        m_messages.insert(at, n, Message{});
        std::copy(run.cbegin(), run.cend(), m_messages.begin() + at);
    }
    m_ids.insert(m_ids.begin() + at, n, 0);
    for (qsizetype k = 0; k < n; ++k)
        m_ids[size_t(at + k)] = run.at(k).id;
    // Unique pointers cannot be copied, so the empty slots are made apart and moved in. Rows
    // already built keep their content and only change position.
    std::vector<std::unique_ptr<MessageRow>> blanks(static_cast<size_t>(n));
    m_rows.insert(m_rows.begin() + at, std::make_move_iterator(blanks.begin()), std::make_move_iterator(blanks.end()));
    endInsertRows();
}

// Removes first to last, both included, so 2 to 4 takes out three rows. Both must exist and first
// must not exceed last. Built rows in the range are freed.
void ChatHistoryListController::removeRowRange(int first, int last) {
    beginRemoveRows({}, first, last);
    m_messages.remove(first, last - first + 1);
    m_ids.erase(m_ids.begin() + first, m_ids.begin() + last + 1);
    m_rows.erase(m_rows.begin() + first, m_rows.begin() + last + 1);
    endRemoveRows();
}

// Drops the built row but tells the view nothing yet; flushChanged() has to follow. The shared
// context is kept, so a change to names or failed ids needs m_context reset as well.
void ChatHistoryListController::markChanged(int row) {
    // By id: rows inserted or removed later in the same change move it.
    m_changed.append(m_messages.at(row).id);
    m_rows[size_t(row)].reset();
}

// Announces the marked rows at their present positions. Ids that have left the list since are
// skipped, and a row marked twice is announced once.
void ChatHistoryListController::flushChanged() {
    QList<int> rows;
    rows.reserve(m_changed.size());
    for (qint64 id : std::as_const(m_changed)) {
        const int r = rowOfId(id);
        if (r >= 0)
            rows << r;
    }
    // Emptied before any signal goes out, so a mark made by a slot waits for the next flush and is
    // not lost.
    m_changed.clear();
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    // Neighbouring rows share one signal: rows 3, 4, 5 and 9 give 3 to 5 and then 9 alone.
    for (qsizetype i = 0; i < rows.size();) {
        qsizetype last = i;
        while (last + 1 < rows.size() && rows.at(last + 1) == rows.at(last) + 1)
            ++last;
        emit dataChanged(index(rows.at(i)), index(rows.at(last)));
        i = last + 1;
    }
}

// ---- members

void ChatHistoryListController::loadMemberNamesIfGroup() {
    if (!m_chat || m_chat->type != QLatin1String("group") || !m_service)
        return;
    QPointer<ChatHistoryListController> self(this);
    // The lambda captures nothing and takes everything as parameters. Those are copied into the
    // coroutine and live through the wait, whereas captures would die with the lambda when this
    // method returns.
    auto run = [](QPointer<ChatHistoryListController> self, QPointer<ChatService> service,
                  QString chatId) -> QCoro::Task<> {
        auto fetch = service->fetchMembers(chatId);
        const QList<ChatMember> members = co_await fetch;
        // The list may have been closed during the wait, so self is tested before use. An empty
        // answer leaves the names already held.
        if (!self || members.isEmpty())
            co_return;
        QHash<QString, QString> names;
        QHash<QString, QString> avatars;
        for (const ChatMember& m : members) {
            // Takes the username, else first and last name joined, else "User". With only a last
            // name the joined text starts with a blank, which is trimmed; with neither it is a
            // single blank, trimmed to nothing.
            QString name = m.username.value_or(QString());
            if (name.isEmpty()) {
                name = (m.firstName.value_or(QString()) + QLatin1Char(' ') + m.lastName.value_or(QString()));
                // Blanks only: line breaks stay.
                while (name.startsWith(QLatin1Char(' ')) || name.startsWith(QLatin1Char('\t')))
                    name.remove(0, 1);
                while (name.endsWith(QLatin1Char(' ')) || name.endsWith(QLatin1Char('\t')))
                    name.chop(1);
            }
            if (name.isEmpty())
                name = QStringLiteral("User");
            // The first entry for a user wins. Avatars are checked separately, so a later
            // duplicate can still supply a picture the first one lacked.
            if (!names.contains(m.userId))
                names.insert(m.userId, name);
            if (m.avatarUrl && !avatars.contains(m.userId))
                avatars.insert(m.userId, *m.avatarUrl);
        }
        self->m_memberNames = names;
        self->m_memberAvatars = avatars;
        // Built rows and the context hold the old names, so both must go before the new ones can
        // show.
        self->rowsChangedInPlace();
    };
    run(self, m_service, m_chatId);
}
