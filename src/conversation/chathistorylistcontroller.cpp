#include "conversation/chathistorylistcontroller.h"

#include <QClipboard>
#include <QDateTime>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QRegularExpression>
#include <QTimeZone>
#include <algorithm>
#include <utility>
#include <QUrl>

#include "chat_service/chatservice.h"
#include "conversation/messagecell.h"
#include "conversation/localphotoprovider.h"
#include "platform/bidi.h"
#include "platform/clock.h"
#include "platform/l10n.h"
#include "platform/notificationcenter.h"
#include "platform/userdefaults.h"

namespace {
QString l10n(const char* key) { return L10n::shared().localized(QString::fromLatin1(key)); }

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
    refreshSettings();
}

ChatHistoryListController::~ChatHistoryListController() {
    if (m_service)
        m_service->store().retainWindow(m_chatId, 0);
}

QString ChatHistoryListController::formatTime(const QString& iso) {
    QDateTime time = QDateTime::fromString(iso, Qt::ISODateWithMs);
    if (!time.isValid())
        time = QDateTime::fromString(iso, Qt::ISODate);
    if (!time.isValid())
        return QString();
    return time.toLocalTime().toString(QStringLiteral("HH:mm"));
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
    c.messagesById = &m_messagesById;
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
    if (m_rows.size() != size_t(m_messages.size()))
        m_rows.assign(m_messages.size(), std::nullopt);
    std::optional<MessageRow>& cached = m_rows[size_t(index)];
    if (!cached)
        cached = MessageRowBuilder::build(m_messages.at(index), context());
    return *cached;
}

QVariant ChatHistoryListController::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(m_messages.size()))
        return {};
    const MessageRow r = row(index.row());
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
            {RightToLeftRole, "rightToLeft"}};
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
    double font = UserDefaults::standard().doubleValue(QStringLiteral("brelo_font_size"), 0);
    double corners = UserDefaults::standard().doubleValue(QStringLiteral("brelo_bubble_corners"), 0);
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
    if (m_service)
        m_service->store().retainWindow(m_chatId, m_window);
    reloadFromStore(true);
    loadMemberNamesIfGroup();
    observeFileTransfers();
    NotificationCenter& center = NotificationCenter::defaultCenter();
    center.observe(NotificationName::messagesDidChange, this, [this](const QVariantMap& info) {
        if (info.value(QStringLiteral("chatId")).toString() == m_chatId && info.contains(QStringLiteral("chatId")))
            messagesDidChange();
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

void ChatHistoryListController::reloadFromStore(bool initial) {
    if (!m_service)
        return;
    const std::optional<QList<Message>> loaded = m_service->store().messagesOrNil(m_chatId, m_window);
    if (!loaded) {
        if (initial)
            setMessages({});
        return;
    }
    m_failedClientIds = m_service->store().failedClientIds(m_chatId);
    if (initial) {
        beginResetModel();
        setMessages(*loaded);
        endResetModel();
        emit countChanged();
    }
}

void ChatHistoryListController::setMessages(const QList<Message>& messages) {
    m_messages = messages;
    m_messagesById.clear();
    for (const Message& m : m_messages)
        if (!m_messagesById.contains(m.id))
            m_messagesById.insert(m.id, m);
    m_rows.assign(m_messages.size(), std::nullopt);
}

void ChatHistoryListController::invalidateRows() { m_rows.assign(m_messages.size(), std::nullopt); }

void ChatHistoryListController::rowsChangedInPlace() {
    invalidateRows();
    if (!m_messages.isEmpty())
        emit dataChanged(index(0), index(int(m_messages.size()) - 1));
}

void ChatHistoryListController::refreshChat() {
    if (!m_service)
        return;
    for (const ChatListItem& c : m_service->chats())
        if (c.id == m_chatId) {
            m_chat = c;
            return;
        }
}

void ChatHistoryListController::takeMessages(const QList<Message>& fresh, const QSet<QString>& oldFailed) {
    // One pass over the rows both lists hold: a row changes with its message
    // or its failed mark, and a reply with the message it quotes. Rows past
    // the old end are new.
    const qsizetype kept = std::min(m_messages.size(), fresh.size());
    const auto failedChanged = [&](const Message& m) {
        return m.clientId && oldFailed.contains(*m.clientId) != m_failedClientIds.contains(*m.clientId);
    };
    std::vector<bool> changed(size_t(kept), false);
    QSet<qint64> changedIds;
    for (qsizetype i = 0; i < kept; ++i) {
        if (!(fresh.at(i) == m_messages.at(i)) || failedChanged(fresh.at(i))) {
            changed[size_t(i)] = true;
            changedIds.insert(fresh.at(i).id);
            m_messagesById.insert(fresh.at(i).id, fresh.at(i));
        }
    }
    for (qsizetype i = kept; i < fresh.size(); ++i)
        if (!m_messagesById.contains(fresh.at(i).id))
            m_messagesById.insert(fresh.at(i).id, fresh.at(i));
    if (!changedIds.isEmpty())
        for (qsizetype i = 0; i < kept; ++i)
            if (fresh.at(i).replyToMessageId && changedIds.contains(*fresh.at(i).replyToMessageId))
                changed[size_t(i)] = true;
    m_messages = fresh;
    m_rows.resize(size_t(fresh.size()));
    m_pendingChanges.clear();
    for (qsizetype i = 0; i < kept;) {
        if (!changed[size_t(i)]) {
            ++i;
            continue;
        }
        qsizetype last = i;
        while (last + 1 < kept && changed[size_t(last + 1)])
            ++last;
        for (qsizetype k = i; k <= last; ++k)
            m_rows[size_t(k)].reset();
        m_pendingChanges.append({int(i), int(last)});
        i = last + 1;
    }
}

void ChatHistoryListController::announceChanges() {
    const QList<QPair<int, int>> runs = std::exchange(m_pendingChanges, {});
    for (const auto& [first, last] : runs)
        emit dataChanged(index(first), index(last));
}

void ChatHistoryListController::messagesDidChange() {
    const std::optional<ChatListItem> oldChat = m_chat;
    refreshChat();
    if (!m_service)
        return;
    const std::optional<QList<Message>> loaded = m_service->store().messagesOrNil(m_chatId, m_window);
    if (!loaded)
        return;
    const QSet<QString> oldFailed = m_failedClientIds;
    m_failedClientIds = m_service->store().failedClientIds(m_chatId);
    const QList<Message>& fresh = *loaded;
    const QList<Message> old = m_messages;
    const int oldCount = int(old.size());
    const int newCount = int(fresh.size());

    // Older messages put in front: inserted on top, the view keeps its rows still.
    if (oldCount > 0 && newCount > oldCount) {
        int at = -1;
        for (int i = 0; i < newCount; ++i)
            if (fresh.at(i).id == old.first().id) {
                at = i;
                break;
            }
        if (at > 0) {
            bool tailSame = newCount - at >= oldCount;
            for (int i = 0; tailSame && i < oldCount; ++i)
                tailSame = fresh.at(at + i).id == old.at(i).id;
            if (tailSame) {
                // The rows of `fresh` after the old ones (a message that came in meanwhile).
                const int extra = newCount - at - oldCount;
                beginInsertRows({}, 0, at - 1);
                QList<Message> staged = fresh.mid(0, at + oldCount);
                setMessages(staged);
                endInsertRows();
                if (extra > 0) {
                    beginInsertRows({}, at + oldCount, newCount - 1);
                    setMessages(fresh);
                    endInsertRows();
                }
                emit countChanged();
                return;
            }
        }
        // Newer messages added at the end.
        if (fresh.at(oldCount - 1).id == old.at(oldCount - 1).id && at <= 0) {
            bool headSame = true;
            for (int i = 0; headSame && i < oldCount; ++i)
                headSame = fresh.at(i).id == old.at(i).id;
            if (headSame) {
                const bool near = isNearBottom();
                beginInsertRows({}, oldCount, newCount - 1);
                takeMessages(fresh, oldFailed);
                endInsertRows();
                announceChanges();
                emit countChanged();
                bool own = false;
                int others = 0;
                for (int i = oldCount; i < newCount; ++i) {
                    const Message& m = fresh.at(i);
                    if (m.senderId && *m.senderId == m_myId)
                        own = true;
                    else
                        ++others;
                }
                if (own || near) {
                    emit scrollToEndRequested(false);
                    setUnread(0);
                } else {
                    setUnread(m_unreadWhileScrolled + others);
                }
                return;
            }
        }
    }
    // The same rows, changed in place.
    if (newCount == oldCount) {
        bool same = true;
        for (int i = 0; same && i < oldCount; ++i)
            same = fresh.at(i).id == old.at(i).id;
        if (same) {
            if (oldChat == m_chat) {
                takeMessages(fresh, oldFailed);
                announceChanges();
            } else {
                setMessages(fresh);
                if (newCount > 0)
                    emit dataChanged(index(0), index(newCount - 1));
            }
            return;
        }
    }
    // Anything else reloads.
    const bool near = isNearBottom();
    const double offset = m_contentY;
    beginResetModel();
    setMessages(fresh);
    endResetModel();
    emit countChanged();
    if ((oldCount == 0 && newCount > 0) || (near && newCount > 0))
        emit scrollToEndRequested(false);
    else if (!near)
        emit contentOffsetRequested(offset);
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
    updateScrollDownButton();
    if (m_contentY < kPagingTrigger && !m_isLoadingMore && m_hasMoreMessages && !m_messages.isEmpty() &&
        m_hasScrolledInitially)
        loadOlderMessages();
}

bool ChatHistoryListController::isNearBottom() const {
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

void ChatHistoryListController::restoreScrollPosition() {
    const std::optional<double> saved = m_service ? m_service->store().scrollPosition(m_chatId) : std::nullopt;
    if (saved)
        emit contentOffsetRequested(*saved);
    else
        emit scrollToEndRequested(false);
}

void ChatHistoryListController::leaving() {
    if (!m_service)
        return;
    if (isNearBottom())
        m_service->store().clearScrollPosition(m_chatId);
    else
        m_service->store().saveScrollPosition(m_contentY, m_chatId);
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
    if (!m_messages.isEmpty())
        emit scrollToEndRequested(true);
    setUnread(0);
}

// ---- paging

void ChatHistoryListController::loadOlderMessages() {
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
    // The window grows first, so the page that arrives stays in view.
    m_window += kPageStep;
    bool more = false;
    if (m_service) {
        m_service->store().retainWindow(m_chatId, m_window);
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
    for (int r = 0; r < int(m_messages.size()); ++r)
        if (m_messages.at(r).id == id) {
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
    jumpFetch(id, m_messages.first().id, retriesLeft);
}

QCoro::Task<> ChatHistoryListController::jumpFetch(qint64 target, qint64 firstId, int retriesLeft) {
    QPointer<ChatHistoryListController> self(this);
    m_window += kPageStep;
    if (m_service) {
        m_service->store().retainWindow(m_chatId, m_window);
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
    for (auto it = m_messages.crbegin(); it != m_messages.crend(); ++it)
        if (it->id == id)
            return !it->isDeleted();
    return false;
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
