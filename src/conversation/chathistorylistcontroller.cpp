#include "conversation/chathistorylistcontroller.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QRegularExpression>
#include <QTimeZone>
#include <algorithm>
#include <limits>
#include <utility>
#include <QUrl>

#include "chat_service/chatservice.h"
#include "conversation/messagecell.h"
#include "conversation/localphotoprovider.h"
#include "platform/bidi.h"
#include "platform/clock.h"
#include "platform/l10n.h"
#include "platform/notificationcenter.h"
#include "platform/settingkeys.h"

namespace {
QString l10n(const char* key) { return qtTrId(key); }

// Rows run in the cache's order: service messages by id, then the sends in
// flight by creation time.
bool before(const Message& a, const Message& b) {
    const bool aLocal = a.id < 0;
    const bool bLocal = b.id < 0;
    if (aLocal != bLocal)
        return bLocal;
    if (!aLocal)
        return a.id < b.id;
    if (a.createdAt != b.createdAt)
        return a.createdAt < b.createdAt;
    return a.id < b.id;
}

QVariantMap item(const QString& action, const QString& titleKey, const QString& symbol, bool destructive = false) {
    return {{QStringLiteral("action"), action},
            {QStringLiteral("title"), L10n::shared().localized(titleKey)},
            {QStringLiteral("symbol"), symbol},
            {QStringLiteral("destructive"), destructive}};
}
}  // namespace

ChatHistoryListController::ChatHistoryListController(ChatService* service, const QString& chatId,
                                                     const QString& myId, const std::optional<ChatListItem>& chat,
                                                     QObject* parent, int window)
    : QAbstractListModel(parent), m_service(service), m_chatId(chatId), m_myId(myId), m_chat(chat),
      m_window(window) {
    m_maxRows = std::max(kMaxRows, window);
    refreshSettings();
    // What a screen reader says of the rows follows the interface's language.
    connect(&L10n::shared(), &L10n::languageChanged, this, [this] {
        if (!m_messages.isEmpty())
            emit dataChanged(index(0), index(int(m_messages.size()) - 1), {SpokenNameRole, SpokenDescriptionRole});
    });
}

ChatHistoryListController::~ChatHistoryListController() {
    if (m_service && m_retainedFrom)
        m_service->store().retainFrom(m_chatId, std::nullopt);
    // What the allocator keeps of the chat's rows goes back to the system
    // when its screen has gone (Conversations::open).
}

QString ChatHistoryListController::systemLocaleText(const QString& key) {
    static QHash<QString, QHash<QString, QString>> tables;
    QString code = QLocale::system().name().left(2).toLower();
    if (!L10n::supportedLanguages().contains(code))
        code = QStringLiteral("en");
    if (!tables.contains(code)) {
        QHash<QString, QString> table;
        QFile file(QStringLiteral(":/i18n/%1.json").arg(code));
        if (file.open(QIODevice::ReadOnly)) {
            const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
            for (auto it = object.begin(); it != object.end(); ++it)
                table.insert(it.key(), it.value().toString());
        }
        tables.insert(code, table);
    }
    return tables.value(code).value(key, key);
}

// ---- model

int ChatHistoryListController::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_messages.size());
}

RowContext ChatHistoryListController::context() const {
    RowContext c;
    c.chatId = m_chatId;
    c.myId = m_myId;
    c.chat = m_chat;
    c.findMessage = [this](qint64 id) { return messageWithId(id); };
    c.failedClientIds = m_failedClientIds;
    c.memberNames = m_memberNames;
    c.memberAvatars = m_memberAvatars;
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

MessageRow ChatHistoryListController::row(int index) const {
    if (index < 0 || index >= int(m_messages.size()))
        return {};
    return cachedRow(index);
}

const MessageRow& ChatHistoryListController::cachedRow(int index) const {
    std::unique_ptr<MessageRow>& cached = m_rows[size_t(index)];
    if (!cached) {
        if (!m_context)
            m_context = context();
        cached = std::make_unique<MessageRow>(MessageRowBuilder::build(m_messages.at(index), *m_context));
    }
    return *cached;
}

int ChatHistoryListController::rowOfId(qint64 id) const {
    if (id >= 0) {
        // Service rows come first, in id order.
        const auto end = m_ids.cend();
        const auto at = std::partition_point(m_ids.cbegin(), end, [id](qint64 x) { return x >= 0 && x < id; });
        return at != end && *at == id ? int(at - m_ids.cbegin()) : -1;
    }
    for (int r = int(m_ids.size()) - 1; r >= 0 && m_ids[size_t(r)] < 0; --r)
        if (m_ids[size_t(r)] == id)
            return r;
    return -1;
}

const Message* ChatHistoryListController::messageWithId(qint64 id) const {
    const int r = rowOfId(id);
    return r < 0 ? nullptr : &m_messages.at(r);
}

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
    case SenderColorRole: return r.senderColor.isValid() ? r.senderColor : m_accent;
    case ShowAvatarRole: return r.showAvatar;
    case AvatarLetterRole: return Bidi::fromFirstVisible(r.avatarName).left(1).toUpper();
    case AvatarUrlRole: return r.avatarUrl;
    case AvatarColorRole: return r.avatarAccent;
    case BubbleColorRole: return r.bubbleColor;
    case HasMediaRole: return r.hasMedia || r.hasLocalImage;
    case IsUploadingRole: return r.isUploading;
    case LocalImageRole: return r.hasLocalImage ? LocalPhotoProvider::address(r.clientId) : QString();
    case ImageUrlsRole: return r.imageUrls;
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
    if (accent == m_accent)
        return;
    m_accent = accent;
    rowsChangedInPlace();
    emit appearanceChanged();
}

QColor ChatHistoryListController::darkenColor(const QColor& color, double amount) {
    float h = 0, s = 0, v = 0, a = 0;
    color.toHsv().getHsvF(&h, &s, &v, &a);
    if (h < 0)
        h = 0;
    return QColor::fromHsvF(h, std::min(1.0f, s + 0.1f), float(v * (1 - amount)), a);
}

QColor ChatHistoryListController::badgeColor() const { return darkenColor(m_accent, 0.25); }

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
    if (std::abs(inset - m_bottomInset) <= 0.5)
        return;
    const bool near = isNearBottom();
    m_bottomInset = inset;
    emit bottomInsetChanged();
    if (near && !m_messages.isEmpty())
        emit scrollToEndRequested(false);
}

// ---- set-up

void ChatHistoryListController::start() {
    if (m_started)
        return;
    m_started = true;
    loadInitial();
    loadMemberNamesIfGroup();
    observeFileTransfers();
    NotificationCenter& center = NotificationCenter::defaultCenter();
    center.observe(NotificationName::messagesDidChange, this, [this](const QVariantMap& info) {
        static const QString chatIdKey = QStringLiteral("chatId");
        const auto chat = info.constFind(chatIdKey);
        if (chat != info.cend() && chat->metaType() == QMetaType::fromType<QString>() &&
            *static_cast<const QString*>(chat->constData()) == m_chatId)
            messagesDidChange(info);
    });
    center.observe(NotificationName::readReceiptDidChange, this, [this](const QVariantMap& info) {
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
        if (!ok || id.typeId() == QMetaType::QString)
            return;
        scrollToMessage(target, 5);
    });
}

void ChatHistoryListController::rowsChangedInPlace() {
    m_context.reset();
    m_rows.clear();
    m_rows.resize(size_t(m_messages.size()));
    if (!m_messages.isEmpty())
        emit dataChanged(index(0), index(int(m_messages.size()) - 1));
}

void ChatHistoryListController::loadInitial() {
    if (!m_service)
        return;
    MessageStore& store = m_service->store();
    // Left at a message the cache still holds: the rows around it.
    if (const std::optional<MessageStore::ScrollAnchor> anchor = store.scrollAnchor(m_chatId)) {
        const std::optional<Around> around = rowsAround(anchor->messageId);
        if (around && std::any_of(around->rows.cbegin(), around->rows.cend(),
                                  [&](const Message& m) { return m.id == anchor->messageId; })) {
            m_failedClientIds = store.failedClientIds(m_chatId);
            m_openAt = anchor;
            replaceSpan(around->rows, around->olderCached, around->newerCached);
            return;
        }
    } else {
        m_openOffset = store.scrollPosition(m_chatId);
    }
    const std::optional<MessageStore::Span> newest =
        store.messagesBefore(m_chatId, std::numeric_limits<qint64>::max(), m_window);
    const std::optional<QList<Message>> local =
        newest ? store.optimisticMessages(m_chatId) : std::optional<QList<Message>>();
    if (!newest || !local)
        return;
    m_failedClientIds = store.failedClientIds(m_chatId);
    replaceSpan(newest->messages + *local, !newest->reachedEnd, false);
}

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
        m.createdAt = QStringLiteral("2024-05-01T10:%1:00Z").arg(id, 2, 10, QLatin1Char('0'));
        return m;
    };
    // As many rows as fill a screen, of each kind in turn.
    QList<Message> rows;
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

std::optional<qint64> ChatHistoryListController::firstServiceId() const {
    if (m_messages.isEmpty() || m_messages.first().id < 0)
        return std::nullopt;
    return m_messages.first().id;
}

std::optional<qint64> ChatHistoryListController::lastServiceId() const {
    for (qsizetype r = m_messages.size() - 1; r >= 0; --r)
        if (m_messages.at(r).id >= 0)
            return m_messages.at(r).id;
    return std::nullopt;
}

void ChatHistoryListController::insertRun(int at, const QList<Message>& run) {
    if (run.isEmpty())
        return;
    const qsizetype n = run.size();
    m_rowsRead += n;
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
    std::vector<std::unique_ptr<MessageRow>> blanks(static_cast<size_t>(n));
    m_rows.insert(m_rows.begin() + at, std::make_move_iterator(blanks.begin()), std::make_move_iterator(blanks.end()));
    endInsertRows();
}

void ChatHistoryListController::removeRowRange(int first, int last) {
    beginRemoveRows({}, first, last);
    m_messages.remove(first, last - first + 1);
    m_ids.erase(m_ids.begin() + first, m_ids.begin() + last + 1);
    m_rows.erase(m_rows.begin() + first, m_rows.begin() + last + 1);
    endRemoveRows();
}

void ChatHistoryListController::markChanged(int row) {
    // By id: rows inserted or removed later in the same change move it.
    m_changed.append(m_messages.at(row).id);
    m_rows[size_t(row)].reset();
}

void ChatHistoryListController::flushChanged() {
    QList<int> rows;
    rows.reserve(m_changed.size());
    for (qint64 id : std::as_const(m_changed)) {
        const int r = rowOfId(id);
        if (r >= 0)
            rows << r;
    }
    m_changed.clear();
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    for (qsizetype i = 0; i < rows.size();) {
        qsizetype last = i;
        while (last + 1 < rows.size() && rows.at(last + 1) == rows.at(last) + 1)
            ++last;
        emit dataChanged(index(rows.at(i)), index(rows.at(last)));
        i = last + 1;
    }
}

int ChatHistoryListController::insertPosition(const Message& m) const {
    return int(std::lower_bound(m_messages.cbegin(), m_messages.cend(), m, before) - m_messages.cbegin());
}

bool ChatHistoryListController::applySingle(const MessageChange& change, const QSet<QString>& oldFailed) {
    if (change.messages.size() != 1 || !change.removed.isEmpty() || change.readMarks || change.page)
        return false;
    const Message& m = change.messages.first();
    int r = -1;
    if (change.replaced.size() == 2) {
        if (change.replaced.at(1) != m.id || rowOfId(m.id) >= 0)
            return false;
        r = rowOfId(change.replaced.at(0));
        if (r < 0)
            return false;
        const bool fits = (r == 0 || before(m_messages.at(r - 1), m)) &&
                          (r + 1 == int(m_messages.size()) || before(m, m_messages.at(r + 1)));
        if (!fits)
            return false;
    } else if (change.replaced.isEmpty()) {
        r = rowOfId(m.id);
        if (r < 0)
            return false;
        const bool failedChanged =
            m.clientId && oldFailed.contains(*m.clientId) != m_failedClientIds.contains(*m.clientId);
        if (m_messages.at(r) == m && !failedChanged)
            return true;
    } else {
        return false;
    }
    const bool sameId = m_messages.at(r).id == m.id;
    m_messages[r] = m;
    m_ids[size_t(r)] = m.id;
    m_rows[size_t(r)].reset();
    emit dataChanged(index(r), index(r));
    if (sameId) {
        // A reply shows the text it quotes when the list has it.
        for (int i = 0; i < int(m_messages.size()); ++i) {
            const Message& reply = m_messages.at(i);
            if (!reply.replyTo && reply.replyToMessageId && *reply.replyToMessageId == m.id) {
                m_rows[size_t(i)].reset();
                emit dataChanged(index(i), index(i));
            }
        }
    } else if (r == 0) {
        updateRetention();
    }
    return true;
}

bool ChatHistoryListController::belongs(const Message& m) const {
    if (m.id < 0)
        return !m_newerCached;
    const std::optional<qint64> first = firstServiceId();
    const std::optional<qint64> last = lastServiceId();
    if (!first || !last)
        return !m_newerCached;
    if (m.id < *first)
        return !m_olderCached;
    if (m.id > *last)
        return !m_newerCached;
    return true;
}

ChatHistoryListController::Applied ChatHistoryListController::apply(QList<Message> incoming,
                                                                    const QList<qint64>& removedIds,
                                                                    const QList<qint64>& replaced) {
    Applied out;
    QHash<qint64, int> incomingAt;
    for (int i = 0; i < int(incoming.size()); ++i)
        incomingAt.insert(incoming.at(i).id, i);

    // A confirmed send: the stored message takes the row of its copy where it
    // sorts there, else the copy goes and the stored message is inserted.
    QSet<qint64> goes(removedIds.cbegin(), removedIds.cend());
    QList<QPair<qint64, Message>> inPlace;
    for (qsizetype i = 0; i + 1 < replaced.size(); i += 2) {
        const qint64 oldId = replaced.at(i);
        const qint64 newId = replaced.at(i + 1);
        const int r = rowOfId(oldId);
        if (r < 0)
            continue;
        const auto at = incomingAt.constFind(newId);
        if (at == incomingAt.cend() || rowOfId(newId) >= 0) {
            goes.insert(oldId);
            continue;
        }
        const Message& real = incoming.at(*at);
        const bool fits = (r == 0 || before(m_messages.at(r - 1), real)) &&
                          (r + 1 == int(m_messages.size()) || before(real, m_messages.at(r + 1)));
        if (fits) {
            inPlace.append({oldId, real});
            incomingAt.remove(newId);
        } else {
            goes.insert(oldId);
        }
    }

    // Removals, as runs from the bottom up.
    if (!goes.isEmpty()) {
        QList<int> rows;
        for (qint64 id : std::as_const(goes)) {
            const int r = rowOfId(id);
            if (r >= 0)
                rows << r;
        }
        std::sort(rows.begin(), rows.end());
        for (qsizetype i = rows.size() - 1; i >= 0;) {
            qsizetype first = i;
            while (first > 0 && rows.at(first - 1) == rows.at(first) - 1)
                --first;
            removeRowRange(rows.at(first), rows.at(i));
            i = first - 1;
        }
    }

    QSet<qint64> changedIds;
    for (const auto& [oldId, real] : std::as_const(inPlace)) {
        const int r = rowOfId(oldId);
        if (r < 0)
            continue;
        m_messages[r] = real;
        m_ids[size_t(r)] = real.id;
        markChanged(r);
    }

    // Changes in place and new rows, in row order; rows that fall into the
    // same gap go in as one run.
    QList<Message> pending;
    pending.reserve(incoming.size());
    for (auto it = incomingAt.cbegin(); it != incomingAt.cend(); ++it)
        pending << incoming.at(it.value());
    std::sort(pending.begin(), pending.end(), before);
    // New arrivals: past the newest service row there was, or new sends.
    const std::optional<qint64> oldLast = lastServiceId();
    QList<Message> run;
    int runAt = -1;
    const auto flush = [&] {
        if (run.isEmpty())
            return;
        insertRun(runAt, run);
        out.insertedAny = true;
        for (const Message& m : std::as_const(run)) {
            changedIds.insert(m.id);
            if (m.id < 0 || !oldLast || m.id > *oldLast)
                out.appended << m;
        }
        run.clear();
    };
    for (const Message& m : std::as_const(pending)) {
        const int r = rowOfId(m.id);
        if (r >= 0) {
            if (!(m_messages.at(r) == m)) {
                m_messages[r] = m;
                markChanged(r);
                changedIds.insert(m.id);
            }
            continue;
        }
        if (!belongs(m)) {
            // Beyond the shown end: still counted when it is new.
            const bool isNew = m.id < 0 ? !m_optimisticKnown.contains(m.id) : m.id > m_newestKnown;
            if (m_newerCached && isNew) {
                if (m.id < 0)
                    m_optimisticKnown.insert(m.id);
                else
                    m_newestKnown = m.id;
                out.beyond << m;
            }
            continue;
        }
        const int at = insertPosition(m);
        if (!run.isEmpty() && at == runAt) {
            run << m;
            continue;
        }
        flush();
        runAt = insertPosition(m);
        run << m;
    }
    flush();

    // A reply shows the text it quotes when the list has it.
    if (!changedIds.isEmpty())
        for (int r = 0; r < int(m_messages.size()); ++r) {
            const Message& m = m_messages.at(r);
            if (!m.replyTo && m.replyToMessageId && changedIds.contains(*m.replyToMessageId))
                markChanged(r);
        }
    return out;
}

void ChatHistoryListController::messagesDidChange(const QVariantMap& info) {
    const bool chatChanged = refreshChat();
    if (!m_service)
        return;
    MessageStore& store = m_service->store();
    const MessageChange change = MessageChange::fromUserInfo(info);
    m_context.reset();
    if (!chatChanged && change.carriesMessages) {
        const QSet<QString> oldFailed = m_failedClientIds;
        for (const QString& clientId : change.failed)
            m_failedClientIds.insert(clientId);
        for (const QString& clientId : change.cleared)
            m_failedClientIds.remove(clientId);
        if (applySingle(change, oldFailed))
            return;
        m_failedClientIds = oldFailed;
    }
    const int countBefore = int(m_messages.size());
    const bool near = isNearBottom();
    const bool lowerHalf = m_contentHeight <= m_viewHeight || m_contentY + m_viewHeight / 2 >= m_contentHeight / 2;

    QList<Message> incoming;
    QList<qint64> removed = change.removed;
    bool readFailed = !change.described;
    const QSet<QString> oldFailed = m_failedClientIds;
    if (change.carriesMessages) {
        // The notice carries the stored messages and their failed marks.
        incoming = change.messages;
        for (const QString& clientId : change.failed)
            m_failedClientIds.insert(clientId);
        for (const QString& clientId : change.cleared)
            m_failedClientIds.remove(clientId);
    } else if (change.described) {
        QList<qint64> wanted = change.stored;
        for (qsizetype i = 1; i < change.replaced.size(); i += 2)
            wanted << change.replaced.at(i);
        if (!wanted.isEmpty()) {
            const std::optional<QList<Message>> read = store.messagesWithIds(m_chatId, wanted);
            if (!read)
                return;
            incoming = *read;
            // What was asked and not read is deleted or hidden.
            QSet<qint64> got;
            for (const Message& m : std::as_const(incoming)) {
                got.insert(m.id);
                if (m.clientId)
                    readFailed = true;
            }
            for (qint64 id : std::as_const(wanted))
                if (!got.contains(id))
                    removed << id;
        }
        for (qint64 id : std::as_const(wanted))
            readFailed = readFailed || id < 0;
        for (qint64 id : std::as_const(change.removed))
            readFailed = readFailed || id < 0;
        for (qint64 id : std::as_const(change.replaced))
            readFailed = readFailed || id < 0;
    } else {
        // A notice that does not say what changed: the shown span is read
        // again and compared.
        std::optional<MessageStore::Span> span;
        const std::optional<qint64> first = firstServiceId();
        if (!first)
            span = store.messagesBefore(m_chatId, std::numeric_limits<qint64>::max(), m_window);
        else
            span = store.messagesAfter(m_chatId, *first - 1, m_maxRows);
        if (!span)
            return;
        incoming = span->messages;
        if (!m_newerCached) {
            const std::optional<QList<Message>> local = store.optimisticMessages(m_chatId);
            if (!local)
                return;
            incoming += *local;
        }
        QSet<qint64> fresh;
        for (const Message& m : std::as_const(incoming))
            fresh.insert(m.id);
        // Rows past a read that stopped at its limit are not judged.
        const qint64 lastFresh = span->messages.isEmpty() || span->reachedEnd ? std::numeric_limits<qint64>::max()
                                                                             : span->messages.last().id;
        for (const Message& m : std::as_const(m_messages))
            if (!fresh.contains(m.id) && !(m.id >= 0 && m.id > lastFresh))
                removed << m.id;
    }

    if (readFailed)
        m_failedClientIds = store.failedClientIds(m_chatId);

    const int topRowBefore = m_topId ? rowOfId(*m_topId) : -1;
    const Applied applied = apply(incoming, removed, change.replaced);

    if (chatChanged || change.readMarks) {
        m_changed.clear();
        rowsChangedInPlace();
    } else if (oldFailed != m_failedClientIds) {
        for (int r = 0; r < int(m_messages.size()); ++r) {
            const std::optional<QString>& clientId = m_messages.at(r).clientId;
            if (clientId && oldFailed.contains(*clientId) != m_failedClientIds.contains(*clientId))
                markChanged(r);
        }
    }
    flushChanged();

    // Rows beyond the bound go at the end away from the view.
    trimSpan(!near && !lowerHalf);
    updateRetention();
    if (int(m_messages.size()) != countBefore)
        emit countChanged();
    // Rows put in front of the one at the top of the view (an older page).
    if (topRowBefore >= 0 && rowOfId(*m_topId) > topRowBefore)
        keepTopMessage();

    if (countBefore == 0 && !m_messages.isEmpty()) {
        emit scrollToEndRequested(false);
        return;
    }
    bool own = false;
    int others = 0;
    const auto tally = [&](const QList<Message>& added) {
        for (const Message& m : added) {
            if (m.senderId && *m.senderId == m_myId)
                own = true;
            else
                ++others;
        }
    };
    if (!change.page)
        tally(applied.appended);
    const bool ownBeyond = std::any_of(applied.beyond.cbegin(), applied.beyond.cend(), [&](const Message& m) {
        return m.senderId && *m.senderId == m_myId;
    });
    if (!change.page)
        tally(applied.beyond);
    if (ownBeyond) {
        // An own message while older rows are shown: back to the end.
        jumpToNewest();
        setUnread(0);
        return;
    }
    if (applied.appended.isEmpty() && applied.beyond.isEmpty())
        return;
    if (change.page)
        return;
    if (!m_newerCached && (own || near)) {
        emit scrollToEndRequested(false);
        setUnread(0);
    } else {
        setUnread(m_unreadWhileScrolled + others);
    }
}

void ChatHistoryListController::trimSpan(bool keepTop) {
    const int excess = int(m_messages.size()) - m_maxRows;
    if (excess <= 0)
        return;
    if (keepTop) {
        const int from = m_maxRows;
        if (m_service)
            m_newestKnown = std::max(m_newestKnown, m_service->store().lastMessageSeq(m_chatId));
        for (int r = from; r < int(m_messages.size()); ++r) {
            const qint64 id = m_messages.at(r).id;
            if (id < 0)
                m_optimisticKnown.insert(id);
            else
                m_newestKnown = std::max(m_newestKnown, id);
        }
        removeRowRange(from, int(m_messages.size()) - 1);
        m_newerCached = true;
        updateScrollDownButton();
    } else {
        removeRowRange(0, excess - 1);
        m_olderCached = true;
    }
}

void ChatHistoryListController::replaceSpan(const QList<Message>& rows, bool olderCached, bool newerCached) {
    m_context.reset();
    if (!m_messages.isEmpty())
        removeRowRange(0, int(m_messages.size()) - 1);
    m_olderCached = olderCached;
    m_newerCached = newerCached;
    m_optimisticKnown.clear();
    if (newerCached && m_service)
        m_newestKnown = m_service->store().lastMessageSeq(m_chatId);
    insertRun(0, rows);
    updateRetention();
    emit countChanged();
    updateScrollDownButton();
}

void ChatHistoryListController::jumpToNewest() {
    if (!m_service)
        return;
    MessageStore& store = m_service->store();
    const std::optional<MessageStore::Span> newest =
        store.messagesBefore(m_chatId, std::numeric_limits<qint64>::max(), m_window);
    const std::optional<QList<Message>> local =
        newest ? store.optimisticMessages(m_chatId) : std::optional<QList<Message>>();
    if (!newest || !local)
        return;
    replaceSpan(newest->messages + *local, !newest->reachedEnd, false);
    emit scrollToEndRequested(false);
}

std::optional<ChatHistoryListController::Around> ChatHistoryListController::rowsAround(qint64 id) const {
    if (!m_service)
        return std::nullopt;
    MessageStore& store = m_service->store();
    const std::optional<MessageStore::Span> older = store.messagesBefore(m_chatId, id + 1, kInitialWindow / 2);
    const std::optional<MessageStore::Span> newer = store.messagesAfter(m_chatId, id, kInitialWindow / 2);
    const std::optional<QList<Message>> local = store.optimisticMessages(m_chatId);
    if (!older || !newer || !local)
        return std::nullopt;
    Around around{older->messages + newer->messages, !older->reachedEnd, !newer->reachedEnd};
    if (newer->reachedEnd)
        around.rows += *local;
    return around;
}

bool ChatHistoryListController::loadOlderFromCache() {
    const std::optional<qint64> first = firstServiceId();
    if (!m_service || !first)
        return false;
    const std::optional<MessageStore::Span> older = m_service->store().messagesBefore(m_chatId, *first, kPageStep);
    if (!older)
        return false;
    m_olderCached = !older->reachedEnd;
    insertRun(0, older->messages);
    trimSpan(true);
    updateRetention();
    emit countChanged();
    m_staleHeight = m_contentHeight;
    m_viewStale = !older->messages.isEmpty();
    keepTopMessage();
    return !older->reachedEnd;
}

void ChatHistoryListController::loadNewerFromCache() {
    const std::optional<qint64> last = lastServiceId();
    if (!m_service || !last) {
        jumpToNewest();
        return;
    }
    MessageStore& store = m_service->store();
    const std::optional<MessageStore::Span> newer = store.messagesAfter(m_chatId, *last, kPageStep);
    if (!newer)
        return;
    QList<Message> rows = newer->messages;
    if (newer->reachedEnd) {
        const std::optional<QList<Message>> local = store.optimisticMessages(m_chatId);
        if (!local)
            return;
        rows += *local;
        m_newerCached = false;
        m_optimisticKnown.clear();
    }
    insertRun(int(m_messages.size()), rows);
    trimSpan(false);
    updateRetention();
    emit countChanged();
    m_staleHeight = m_contentHeight;
    m_viewStale = !rows.isEmpty();
    keepTopMessage();
}

void ChatHistoryListController::keepTopMessage() {
    m_userScrolling = false;
    const int r = m_topId ? rowOfId(*m_topId) : -1;
    if (r >= 0)
        emit rowPositionRequested(r, m_topOffset);
}

void ChatHistoryListController::updateRetention() {
    const std::optional<qint64> first = firstServiceId();
    if (!m_service || !first || (m_retainedFrom && *m_retainedFrom <= *first))
        return;
    m_retainedFrom = first;
    m_service->store().retainFrom(m_chatId, first);
}

bool ChatHistoryListController::refreshChat() {
    if (!m_service)
        return false;
    for (const ChatListItem& c : m_service->chats())
        if (c.id == m_chatId) {
            if (m_chat && *m_chat == c)
                return false;
            m_chat = c;
            m_context.reset();
            return true;
        }
    return false;
}

void ChatHistoryListController::readReceiptDidChange() {
    refreshChat();
    rowsChangedInPlace();
}

// ---- geometry

void ChatHistoryListController::setViewport(double contentY, double contentHeight, double viewHeight) {
    m_contentY = contentY;
    m_contentHeight = contentHeight;
    m_viewHeight = viewHeight;
    if (m_viewStale && contentHeight != m_staleHeight)
        m_viewStale = false;
    updateScrollDownButton();
    if (m_messages.isEmpty() || !m_hasScrolledInitially || m_viewStale)
        return;
    // Only the user's own scrolling reads rows in, or rows that do not fill
    // the view (there is nothing to scroll then) of a chat (the made-up rows
    // drawn ahead of any chat have none).
    if (m_chatId.isEmpty() || (!m_userScrolling && m_contentHeight > m_viewHeight))
        return;
    if (m_contentY < kPagingTrigger && !m_isLoadingMore && (m_hasMoreMessages || m_olderCached))
        loadOlderMessages();
    else if (m_newerCached && m_contentHeight - m_contentY - m_viewHeight < kPagingTrigger)
        loadNewerFromCache();
}

void ChatHistoryListController::setTopMessage(qint64 id, double offset) {
    m_topId = id;
    m_topOffset = offset;
}

void ChatHistoryListController::setUserScrolling(bool on) { m_userScrolling = on; }

bool ChatHistoryListController::isNearBottom() const {
    // Newer rows that are not shown: the end of the chat is further down.
    if (m_newerCached)
        return false;
    if (m_contentHeight <= m_viewHeight)
        return true;
    return m_contentHeight - m_contentY - m_viewHeight < kNearBottom;
}

void ChatHistoryListController::layoutReady() {
    if (m_hasScrolledInitially || m_messages.isEmpty() || m_viewHeight <= 0)
        return;
    m_hasScrolledInitially = true;
    restoreScrollPosition();
}

bool ChatHistoryListController::opensAtEnd() const { return !m_hasScrolledInitially && !m_openAt && !m_openOffset; }

void ChatHistoryListController::restoreScrollPosition() {
    const int r = m_openAt ? rowOfId(m_openAt->messageId) : -1;
    if (r >= 0)
        emit rowPositionRequested(r, m_openAt->offset);
    else if (m_openOffset)
        emit contentOffsetRequested(*m_openOffset);
    else
        emit scrollToEndRequested(false);
    m_openAt.reset();
    m_openOffset.reset();
}

void ChatHistoryListController::leaving() {
    if (!m_service)
        return;
    if (isNearBottom()) {
        m_service->store().clearScrollPosition(m_chatId);
        return;
    }
    // Against a message of the service: a send in flight gets another id.
    std::optional<MessageStore::ScrollAnchor> anchor;
    if (m_topId && *m_topId > 0 && rowOfId(*m_topId) >= 0)
        anchor = MessageStore::ScrollAnchor{*m_topId, m_topOffset};
    m_service->store().saveScrollPosition(m_contentY, m_chatId, anchor);
}

// ---- scroll-down button and badge

void ChatHistoryListController::updateScrollDownButton() {
    const bool show = !isNearBottom() && !m_messages.isEmpty();
    if (show != m_scrollDownVisible) {
        m_scrollDownVisible = show;
        emit scrollDownVisibleChanged();
    }
    if (!show)
        setUnread(0);
}

void ChatHistoryListController::setUnread(int value) {
    if (value == m_unreadWhileScrolled)
        return;
    m_unreadWhileScrolled = value;
    emit unreadWhileScrolledChanged();
}

void ChatHistoryListController::scrollDownTapped() {
    if (m_newerCached)
        jumpToNewest();
    else if (!m_messages.isEmpty())
        emit scrollToEndRequested(true);
    setUnread(0);
}

// ---- paging

void ChatHistoryListController::loadOlderMessages() {
    // Rows the cache still holds come from it; the service is asked once it
    // has no whole page left.
    if (m_olderCached && loadOlderFromCache())
        return;
    if (!m_hasMoreMessages)
        return;
    qint64 anchor = 0;
    for (const Message& m : m_messages)
        if (m.id > 0) {
            anchor = m.id;
            break;
        }
    if (anchor == 0)
        return;
    m_isLoadingMore = true;
    emit isLoadingMoreChanged();
    pageTask(anchor);
}

QCoro::Task<> ChatHistoryListController::pageTask(qint64 anchor) {
    QPointer<ChatHistoryListController> self(this);
    bool more = false;
    if (m_service) {
        auto fetch = m_service->fetchMessages(m_chatId, anchor, std::nullopt);
        more = co_await fetch;
    }
    if (!self)
        co_return;
    if (m_hasMoreMessages != more) {
        m_hasMoreMessages = more;
        emit hasMoreMessagesChanged();
    }
    m_isLoadingMore = false;
    emit isLoadingMoreChanged();
}

// ---- jump

void ChatHistoryListController::scrollToMessage(qint64 id, int retriesLeft) {
    const int r = rowOfId(id);
    if (r >= 0) {
        emit scrollToRowRequested(r);
        QPointer<ChatHistoryListController> self(this);
        Clock::singleShot(0.35, this, [self, r] {
            if (self)
                emit self->highlightRequested(r);
        });
        return;
    }
    if (retriesLeft < 1 || m_messages.isEmpty())
        return;
    if (m_service && id > 0 && (m_olderCached || m_newerCached)) {
        MessageStore& store = m_service->store();
        const std::optional<QList<Message>> cached = store.messagesWithIds(m_chatId, {id});
        if (cached && !cached->isEmpty()) {
            // Cached beyond the shown rows: the span moves to it.
            if (const std::optional<Around> around = rowsAround(id)) {
                replaceSpan(around->rows, around->olderCached, around->newerCached);
                scrollToMessage(id, retriesLeft);
            }
            return;
        }
        if (m_olderCached) {
            // Older than anything cached: pages come from the service before
            // the oldest cached row.
            const std::optional<MessageStore::Span> oldest = store.messagesAfter(m_chatId, -1, kInitialWindow);
            const std::optional<QList<Message>> local = store.optimisticMessages(m_chatId);
            if (!oldest || !local || oldest->messages.isEmpty())
                return;
            QList<Message> rows = oldest->messages;
            if (oldest->reachedEnd)
                rows += *local;
            replaceSpan(rows, false, !oldest->reachedEnd);
        }
    }
    jumpFetch(id, m_messages.first().id, retriesLeft);
}

QCoro::Task<> ChatHistoryListController::jumpFetch(qint64 target, qint64 firstId, int retriesLeft) {
    QPointer<ChatHistoryListController> self(this);
    if (m_service) {
        auto fetch = m_service->fetchMessages(m_chatId, firstId, std::nullopt);
        co_await fetch;
    }
    if (!self)
        co_return;
    Clock::singleShot(0.2, this, [self, target, retriesLeft] {
        if (self)
            self->scrollToMessage(target, retriesLeft - 1);
    });
}

// ---- members

void ChatHistoryListController::loadMemberNamesIfGroup() {
    if (!m_chat || m_chat->type != QLatin1String("group") || !m_service)
        return;
    QPointer<ChatHistoryListController> self(this);
    auto run = [](QPointer<ChatHistoryListController> self, QPointer<ChatService> service,
                  QString chatId) -> QCoro::Task<> {
        auto fetch = service->fetchMembers(chatId);
        const QList<ChatMember> members = co_await fetch;
        if (!self || members.isEmpty())
            co_return;
        QHash<QString, QString> names;
        QHash<QString, QString> avatars;
        for (const ChatMember& m : members) {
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
            if (!names.contains(m.userId))
                names.insert(m.userId, name);
            if (m.avatarUrl && !avatars.contains(m.userId))
                avatars.insert(m.userId, *m.avatarUrl);
        }
        self->m_memberNames = names;
        self->m_memberAvatars = avatars;
        self->rowsChangedInPlace();
    };
    run(self, m_service, m_chatId);
}

// ---- menu

MessageActions* ChatHistoryListController::menuFor(int r) {
    if (r < 0 || r >= int(m_messages.size()))
        return nullptr;
    const Message m = m_messages.at(r);
    if (m.isDeleted())
        return nullptr;
    const bool isMine = m.senderId && *m.senderId == m_myId;
    const bool hasText = m.text && !m.text->isEmpty();
    const bool hasMedia = !m.media.isEmpty();
    const bool isServer = m.id > 0;
    const bool isFailed = isMine && m.clientId && m_failedClientIds.contains(*m.clientId);

    std::optional<qint64> pinId;
    QString pinScope;
    bool rowFound = false;
    if (m_service)
        for (const ChatListItem& c : m_service->chats())
            if (c.id == m_chatId) {
                rowFound = true;
                if (c.myPinnedMessageId) {
                    pinId = c.myPinnedMessageId;
                    pinScope = QStringLiteral("me");
                } else if (c.pinnedMessageId) {
                    pinId = c.pinnedMessageId;
                    pinScope = QStringLiteral("all");
                }
                break;
            }
    Q_UNUSED(rowFound);
    const bool isPinned = pinId && *pinId == m.id;

    QVariantList items;
    if (isFailed)
        items << item(QStringLiteral("retry"), QStringLiteral("retry"), QStringLiteral("arrow.clockwise"));
    if (isServer)
        items << item(QStringLiteral("reply"), QStringLiteral("reply"), QStringLiteral("arrowshape.turn.up.left"));
    if (hasText)
        items << item(QStringLiteral("copy"), QStringLiteral("copy"), QStringLiteral("doc.on.doc"));
    if (isMine && isServer && hasText && !hasMedia)
        items << item(QStringLiteral("edit"), QStringLiteral("edit"), QStringLiteral("pencil"));
    if (isServer)
        items << item(QStringLiteral("forward"), QStringLiteral("forward"),
                      QStringLiteral("arrowshape.turn.up.right"));
    if (isServer && isPinned)
        items << item(QStringLiteral("unpin"), QStringLiteral("unpin"), QStringLiteral("pin.slash"));
    if (isServer && !isPinned) {
        QVariantMap pin = item(QStringLiteral("pin"), QStringLiteral("pin"), QStringLiteral("pin"));
        pin.insert(QStringLiteral("submenu"),
                   QVariantList{item(QStringLiteral("pin_for_me"), QStringLiteral("pin_for_me"), QStringLiteral("pin")),
                                item(QStringLiteral("pin_for_all"), QStringLiteral("pin_for_all"),
                                     QStringLiteral("pin.fill"))});
        items << pin;
    }
    QVariantList deletes{item(QStringLiteral("delete_for_me"), QStringLiteral("delete_for_me"),
                              QStringLiteral("trash"), true)};
    if (isMine && isServer)
        deletes << item(QStringLiteral("delete_for_everyone"), QStringLiteral("delete_for_everyone"),
                        QStringLiteral("trash.fill"), true);
    QVariantMap del = item(QStringLiteral("delete"), QStringLiteral("delete"), QStringLiteral("trash"), true);
    del.insert(QStringLiteral("submenu"), deletes);
    items << del;

    return new MessageActions(this, m, items, pinScope);
}

bool ChatHistoryListController::showsMessage(qint64 id) const {
    const int r = rowOfId(id);
    return r >= 0 && !m_messages.at(r).isDeleted();
}

void ChatHistoryListController::performMenuAction(const Message& m, const QString& pinScope,
                                                  const QString& action) {
    const QString clientId = m.clientId.value_or(QString());
    if (action == QLatin1String("retry")) {
        retry(clientId);
    } else if (action == QLatin1String("reply")) {
        if (onReply)
            onReply(m);
    } else if (action == QLatin1String("copy")) {
        const QString text = m.text.value_or(QString());
        if (QClipboard* clipboard = QGuiApplication::clipboard())
            clipboard->setText(text);
        emit copied(text);
    } else if (action == QLatin1String("edit")) {
        if (onEdit)
            onEdit(m);
    } else if (action == QLatin1String("forward")) {
        if (onForward)
            onForward(m);
    } else if (action == QLatin1String("unpin")) {
        if (m_service)
            m_service->pinMessage(m_chatId, std::nullopt, pinScope.isEmpty() ? QStringLiteral("all") : pinScope);
    } else if (action == QLatin1String("pin_for_me") || action == QLatin1String("pin_for_all")) {
        if (m_service)
            m_service->pinMessage(m_chatId, m.id,
                                  action == QLatin1String("pin_for_me") ? QStringLiteral("me") : QStringLiteral("all"));
    } else if (action == QLatin1String("delete_for_me")) {
        if (m.id > 0) {
            QPointer<ChatService> service = m_service;
            const QString chatId = m_chatId;
            if (service) {
                service->store().hideMessage(m.id, chatId);
                if (service)
                    service->refreshChatPreview(chatId);
            }
        } else if (!clientId.isEmpty() && m_service) {
            m_service->cancelSend(clientId, m_chatId);
        }
    } else if (action == QLatin1String("delete_for_everyone")) {
        if (!(m.senderId && *m.senderId == m_myId && m.id > 0))
            return;
        // Offline nothing would reach the others: say so and change nothing.
        if (!m_service || !m_service->isConnected()) {
            if (onInfo)
                onInfo(l10n("delete_offline"));
            return;
        }
        QPointer<ChatService> service = m_service;
        const QString chatId = m_chatId;
        service->deleteMessage(chatId, m.id);
        if (service)
            service->store().deleteMessage(m.id, chatId);
        if (service)
            service->refreshChatPreview(chatId);
    }
}

void ChatHistoryListController::retry(const QString& clientId) {
    if (m_service && !clientId.isEmpty())
        m_service->retrySend(clientId, m_chatId);
}

void ChatHistoryListController::cancelSend(const QString& clientId) {
    if (m_service && !clientId.isEmpty())
        m_service->cancelSend(clientId, m_chatId);
}

void ChatHistoryListController::bubbleTapped(int r, const QString& link) {
    if (r < 0 || r >= int(m_messages.size()))
        return;
    const MessageRow rw = row(r);
    if (rw.isFailed) {
        emit retrySheetRequested(rw.clientId);
        return;
    }
    if (!link.isEmpty()) {
        openLink(link);
        return;
    }
    // Elsewhere on an attachment's bubble: the file or the track.
    if (rw.kind == MessageRow::Kind::File)
        fileTapped(r);
    else if (rw.kind == MessageRow::Kind::Voice || rw.kind == MessageRow::Kind::Music)
        playAudio(r);
}

void ChatHistoryListController::senderTapped(int r) {
    const MessageRow rw = row(r);
    if (rw.senderName && !rw.senderId.isEmpty() && onOpenProfile)
        onOpenProfile(rw.senderId);
}

void ChatHistoryListController::openLink(const QString& address) {
    const QUrl url(address);
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("brelo-user")) {
        // The id is taken from the text itself: a URL's host is lower-cased.
        QString rest = address.mid(address.indexOf(QLatin1Char(':')) + 1);
        QString id;
        if (rest.startsWith(QLatin1String("//"))) {
            rest = rest.mid(2);
            id = rest.section(QRegularExpression(QStringLiteral("[/?#]")), 0, 0);
            if (id.isEmpty())
                id = rest.section(QRegularExpression(QStringLiteral("[?#]")), 0, 0).remove(QLatin1Char('/'));
        } else {
            id = rest.section(QRegularExpression(QStringLiteral("[?#]")), 0, 0).remove(QLatin1Char('/'));
        }
        id = QUrl::fromPercentEncoding(id.toUtf8());
        if (!id.isEmpty() && onOpenProfile)
            onOpenProfile(id);
        return;
    }
    static const QStringList system{QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("tel"),
                                    QStringLiteral("mailto"), QStringLiteral("sms"), QStringLiteral("facetime"),
                                    QStringLiteral("facetime-audio")};
    if (system.contains(scheme))
        emit externalLinkRequested(address);
}
