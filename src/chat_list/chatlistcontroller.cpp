#include "chat_list/chatlistcontroller.h"

#include <QUrl>
#include <algorithm>
#include <limits>

#include "chat_model/contactnames.h"
#include "platform/iso8601.h"
#include "platform/l10n.h"

namespace {
const QString kArchiveKey = QStringLiteral("archive");
const QString kChatKey = QStringLiteral("chat");
const QString kHeaderKey = QStringLiteral("peopleHeader");
const QString kPersonKey = QStringLiteral("person");

// Indices of a longest strictly increasing run of `values` (patience sort).
QList<int> longestIncreasing(const QList<int>& values) {
    QList<int> tails;        // tails[k]: index into values ending a run of length k+1
    QList<int> previous(values.size(), -1);
    for (int i = 0; i < values.size(); ++i) {
        auto it = std::lower_bound(tails.begin(), tails.end(), values[i],
                                   [&](int index, int v) { return values[index] < v; });
        const int k = int(it - tails.begin());
        if (k > 0)
            previous[i] = tails[k - 1];
        if (it == tails.end())
            tails.append(i);
        else
            *it = i;
    }
    QList<int> run(tails.size());
    for (int i = tails.isEmpty() ? -1 : tails.last(), k = int(tails.size()) - 1; i >= 0; i = previous[i], --k)
        run[k] = i;
    return run;
}

bool sameUserLook(const PublicUser& a, const PublicUser& b) {
    return a.username == b.username && a.firstName == b.firstName && a.lastName == b.lastName &&
           a.avatarUrl == b.avatarUrl && a.isOnline == b.isOnline;
}
}  // namespace

ChatListSection ChatListRow::section() const {
    switch (kind) {
    case Kind::Archive: return ChatListSection::Archive;
    case Kind::Chat: return ChatListSection::Chats;
    case Kind::PeopleHeader:
    case Kind::Person: return ChatListSection::People;
    }
    return ChatListSection::Chats;
}

size_t qHash(const ChatListRow& row, size_t seed) noexcept {
    return qHashMulti(seed, int(row.kind), row.id);
}

namespace ChatRowFormat {
QString time(const std::optional<QString>& lastMessageAt, const QDateTime& now) {
    if (!lastMessageAt)
        return {};
    const std::optional<QDateTime> at = Iso8601::parse(*lastMessageAt);
    if (!at)
        return {};
    const QDateTime local = at->toLocalTime();
    return local.date() == now.toLocalTime().date() ? local.toString(QStringLiteral("HH:mm"))
                                                    : local.toString(QStringLiteral("dd.MM"));
}

QString initial(const QString& name) {
    if (name.isEmpty())
        return {};
    // A whole character, also outside the basic plane.
    const int length = name.at(0).isHighSurrogate() && name.size() > 1 ? 2 : 1;
    return name.left(length).toUpper();
}

QString avatarVariant(const std::optional<QString>& url) {
    if (!url || url->isEmpty())
        return {};
    const QString text = *url + QStringLiteral("/80.jpg");
    const QUrl parsed(text, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.scheme().isEmpty() || parsed.host().isEmpty())
        return {};
    return text;
}
}  // namespace ChatRowFormat

ChatListController::ChatListController(QObject* parent) : QAbstractListModel(parent) {
    // Titles such as the saved-messages chat's are texts of the language.
    connect(&L10n::shared(), &L10n::languageChanged, this, [this] { redrawRows({TitleRole, InitialRole}); });
    // So is a contact's own name, for that user's private chat.
    connect(ContactNames::notifier(), &ContactNamesNotifier::changed, this,
            [this] { redrawRows({TitleRole, InitialRole}); });
}

bool ChatListController::chatDisplayEqual(const ChatListItem& a, const ChatListItem& b) {
    return a.messageSeq == b.messageSeq && a.lastMessageAt == b.lastMessageAt &&
           a.lastMessagePreview == b.lastMessagePreview && a.lastMessageSenderName == b.lastMessageSenderName &&
           a.unreadCount == b.unreadCount && a.mutedUntil == b.mutedUntil && a.pinnedAt == b.pinnedAt &&
           a.archivedAt == b.archivedAt && a.title == b.title && a.avatarUrl == b.avatarUrl &&
           a.lastReadId == b.lastReadId && a.otherUser == b.otherUser;
}

void ChatListController::applyState(const QList<ChatListItem>& chats, const QList<PublicUser>& users,
                                    int archivedUnread, bool showArchive) {
    // 1. The archive row: a change of its presence closes it and is not animated.
    const bool presenceChanged = showArchive != m_showArchive;
    m_showArchive = showArchive;
    if (presenceChanged)
        m_archiveOpen = false;
    const bool archiveChanged = presenceChanged || archivedUnread != m_archivedUnread;
    m_archivedUnread = archivedUnread;

    // 2. Chats without repeats (the first of an id wins), and the people.
    const QHash<QString, ChatListItem> oldChats = std::exchange(m_chatsById, {});
    m_orderedChats.clear();
    m_orderedChats.reserve(chats.size());
    m_chatsById.reserve(chats.size());
    for (const ChatListItem& chat : chats) {
        if (m_chatsById.contains(chat.id))
            continue;
        m_chatsById.insert(chat.id, chat);
        m_orderedChats.append(chat);
    }
    const QHash<QString, PublicUser> oldUsers = std::exchange(m_usersById, {});
    m_orderedUsers.clear();
    for (const PublicUser& user : users) {
        if (m_usersById.contains(user.id))
            continue;  // one row per person
        m_usersById.insert(user.id, user);
        m_orderedUsers.append(user);
    }

    // 3. The rows in order, and those whose look changed.
    QList<ChatListRow> target;
    target.reserve(m_orderedChats.size() + m_orderedUsers.size() + 2);
    if (m_showArchive)
        target.append({ChatListRow::Kind::Archive, {}});
    QSet<ChatListRow> changed;
    for (const ChatListItem& chat : std::as_const(m_orderedChats)) {
        target.append({ChatListRow::Kind::Chat, chat.id});
        const auto old = oldChats.constFind(chat.id);
        if (old != oldChats.constEnd() && !chatDisplayEqual(*old, chat))
            changed.insert(target.last());
    }
    if (!m_orderedUsers.isEmpty()) {
        target.append({ChatListRow::Kind::PeopleHeader, {}});
        for (const PublicUser& user : std::as_const(m_orderedUsers)) {
            target.append({ChatListRow::Kind::Person, user.id});
            const auto old = oldUsers.constFind(user.id);
            if (old != oldUsers.constEnd() && !sameUserLook(*old, user))
                changed.insert(target.last());
        }
    }
    if (archiveChanged && m_showArchive)
        changed.insert({ChatListRow::Kind::Archive, {}});

    m_lastApplyAnimated = !presenceChanged && m_settledFor.has_value();
    const int before = int(m_rows.size());
    const qsizetype chatsBefore = oldChats.size();
    applyRows(target, changed);
    if (before != m_rows.size() || chatsBefore != m_orderedChats.size())
        emit countChanged();
    if (archiveChanged)
        emit archiveStateChanged();
}

void ChatListController::applyRows(const QList<ChatListRow>& target, const QSet<ChatListRow>& changed) {
    QHash<ChatListRow, int> targetIndex;
    targetIndex.reserve(target.size());
    for (int i = 0; i < target.size(); ++i)
        targetIndex.insert(target[i], i);

    // Rows the new list does not hold go, in runs from the end.
    for (int i = int(m_rows.size()) - 1; i >= 0;) {
        if (targetIndex.contains(m_rows[i])) {
            --i;
            continue;
        }
        int first = i;
        while (first > 0 && !targetIndex.contains(m_rows[first - 1]))
            --first;
        beginRemoveRows(QModelIndex(), first, i);
        m_rows.remove(first, i - first + 1);
        endRemoveRows();
        i = first - 1;
    }

    // The longest run of rows already in target order stays; every other row
    // moves (or is inserted) right behind its predecessor in the target.
    QList<int> positions(m_rows.size());
    for (int k = 0; k < m_rows.size(); ++k)
        positions[k] = targetIndex.value(m_rows[k]);
    QSet<int> stable;  // target indices that stay
    for (int k : longestIncreasing(positions))
        stable.insert(positions[k]);

    if (stable.size() != target.size()) {
        QHash<ChatListRow, int> current;  // row -> current index
        current.reserve(m_rows.size());
        for (int k = 0; k < m_rows.size(); ++k)
            current.insert(m_rows[k], k);
        auto reindex = [&](int from, int to) {
            for (int k = std::min(from, to); k <= std::max(from, to) && k < m_rows.size(); ++k)
                current.insert(m_rows[k], k);
        };
        for (int t = 0; t < target.size(); ++t) {
            if (stable.contains(t))
                continue;
            const int to0 = t == 0 ? 0 : current.value(target[t - 1]) + 1;
            const auto found = current.constFind(target[t]);
            if (found == current.constEnd()) {
                // A run of new rows goes in as one insertion.
                int end = t + 1;
                while (end < target.size() && !stable.contains(end) && !current.contains(target[end]))
                    ++end;
                beginInsertRows(QModelIndex(), to0, to0 + (end - t) - 1);
                m_rows.insert(to0, end - t, ChatListRow{});
                std::copy(target.begin() + t, target.begin() + end, m_rows.begin() + to0);
                endInsertRows();
                reindex(to0, int(m_rows.size()) - 1);
                t = end - 1;
                continue;
            }
            const int from = *found;
            const int to = from < to0 ? to0 - 1 : to0;
            if (from == to)
                continue;
            beginMoveRows(QModelIndex(), from, from, QModelIndex(), to > from ? to + 1 : to);
            m_rows.move(from, to);
            endMoveRows();
            reindex(from, to);
        }
    }

    for (const ChatListRow& row : changed) {
        const int r = targetIndex.value(row, -1);
        if (r >= 0 && r < m_rows.size()) {
            const QModelIndex idx = index(r);
            emit dataChanged(idx, idx);
        }
    }
}

void ChatListController::redrawRows(const QList<int>& roles) {
    if (!m_rows.isEmpty())
        emit dataChanged(index(0), index(int(m_rows.size()) - 1), roles);
}

// ---- page settings

void ChatListController::setCurrentUserId(const QString& id) {
    if (id == m_currentUserId)
        return;
    m_currentUserId = id;
    redrawRows({TitleRole, InitialRole});
    emit pageSettingsChanged();
}

void ChatListController::setAllScope(bool all) {
    if (all == m_isAllScope)
        return;
    m_isAllScope = all;
    redrawRows({PinnedHereRole});
    emit pageSettingsChanged();
}

void ChatListController::setEditingFolders(bool editing) {
    if (editing == m_isEditing)
        return;
    m_isEditing = editing;
    redrawRows({SelectedRole});
    emit pageSettingsChanged();
}

void ChatListController::setSelectedChatIds(const QSet<QString>& ids) {
    if (ids == m_selected)
        return;
    m_selected = ids;
    redrawRows({SelectedRole});
    emit pageSettingsChanged();
}

QStringList ChatListController::selectedChatIdList() const {
    QStringList list(m_selected.begin(), m_selected.end());
    list.sort();
    return list;
}

void ChatListController::setSelectedChatIdList(const QStringList& ids) {
    setSelectedChatIds(QSet<QString>(ids.begin(), ids.end()));
}

void ChatListController::setFolder(const std::optional<ChatFolder>& folder) {
    const bool samePins = (folder.has_value() == m_folder.has_value()) &&
                          (!folder || folder->pinnedChatIds == m_folder->pinnedChatIds);
    m_folder = folder;
    if (!samePins) {
        redrawRows({PinnedHereRole});
        emit pageSettingsChanged();
    }
}

void ChatListController::setArchiveStyle(bool on) {
    if (on == m_archiveStyle)
        return;
    m_archiveStyle = on;
    redrawRows({});
    emit pageSettingsChanged();
}

// ---- contents

std::optional<ChatListItem> ChatListController::chat(const QString& id) const {
    const auto it = m_chatsById.constFind(id);
    return it == m_chatsById.constEnd() ? std::nullopt : std::optional<ChatListItem>(*it);
}

int ChatListController::rowOfChat(const QString& chatId) const {
    return int(m_rows.indexOf(ChatListRow{ChatListRow::Kind::Chat, chatId}));
}

QString ChatListController::chatIdAt(int row) const {
    if (row < 0 || row >= m_rows.size() || m_rows[row].kind != ChatListRow::Kind::Chat)
        return {};
    return m_rows[row].id;
}

bool ChatListController::pinnedHere(const ChatListItem& chat) const {
    if (m_archiveStyle)
        return false;
    if (m_isAllScope)
        return chat.pinnedAt.has_value();
    return m_folder && m_folder->pinnedChatIds.contains(chat.id);
}

int ChatListController::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_rows.size());
}

QHash<int, QByteArray> ChatListController::roleNames() const {
    return {{KindRole, "kind"},         {IdRole, "rowId"},         {TitleRole, "title"},
            {PreviewRole, "preview"},   {HasPreviewRole, "hasPreview"}, {TimeRole, "time"},
            {UnreadCountRole, "unreadCount"}, {HasUnreadRole, "hasUnread"}, {PinnedHereRole, "pinnedHere"},
            {SelectedRole, "selected"}, {OnlineRole, "online"},    {AvatarUrlRole, "avatarUrl"},
            {InitialRole, "initial"},   {SavedRole, "saved"},      {UsernameRole, "username"},
            {SectionRole, "section"}};
}

QVariant ChatListController::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const ChatListRow& row = m_rows[index.row()];
    if (role == KindRole) {
        switch (row.kind) {
        case ChatListRow::Kind::Archive: return kArchiveKey;
        case ChatListRow::Kind::Chat: return kChatKey;
        case ChatListRow::Kind::PeopleHeader: return kHeaderKey;
        case ChatListRow::Kind::Person: return kPersonKey;
        }
    }
    if (role == IdRole)
        return row.id;
    if (role == SectionRole) {
        switch (row.section()) {
        case ChatListSection::Archive: return QStringLiteral("archive");
        case ChatListSection::Chats: return QStringLiteral("chats");
        case ChatListSection::People: return QStringLiteral("people");
        }
    }
    switch (row.kind) {
    case ChatListRow::Kind::Archive:
        if (role == UnreadCountRole)
            return m_archivedUnread;
        if (role == HasUnreadRole)
            return m_archivedUnread > 0;
        return {};
    case ChatListRow::Kind::Chat: {
        const auto it = m_chatsById.constFind(row.id);
        return it == m_chatsById.constEnd() ? QVariant() : chatData(*it, role);
    }
    case ChatListRow::Kind::Person: {
        const auto it = m_usersById.constFind(row.id);
        return it == m_usersById.constEnd() ? QVariant() : userData(*it, role);
    }
    case ChatListRow::Kind::PeopleHeader:
        return {};
    }
    return {};
}

QVariant ChatListController::chatData(const ChatListItem& chat, int role) const {
    switch (role) {
    case TitleRole: return chat.displayName(m_currentUserId);
    case PreviewRole: return chat.lastMessagePreview.value_or(QString());
    case HasPreviewRole: return chat.lastMessagePreview.has_value();
    case TimeRole: return ChatRowFormat::time(chat.lastMessageAt);
    case UnreadCountRole:  // the row reads an int
        return int(std::clamp<qint64>(chat.unreadCount, 0, std::numeric_limits<int>::max()));
    case HasUnreadRole: return chat.unreadCount > 0;
    case PinnedHereRole: return pinnedHere(chat);
    case SelectedRole: return m_isEditing && m_selected.contains(chat.id);
    case OnlineRole: return chat.otherUser && chat.otherUser->isOnline;
    case AvatarUrlRole:
        if (chat.type == QLatin1String("saved"))
            return QString();
        if (m_archiveStyle)
            return ChatRowFormat::avatarVariant(chat.otherUser ? chat.otherUser->avatarUrl : std::nullopt);
        return ChatRowFormat::avatarVariant(chat.type == QLatin1String("group")
                                                ? chat.avatarUrl
                                                : (chat.otherUser ? chat.otherUser->avatarUrl : std::nullopt));
    case InitialRole: return ChatRowFormat::initial(chat.displayName(m_currentUserId));
    case SavedRole: return chat.type == QLatin1String("saved") && !m_archiveStyle;
    default: return {};
    }
}

QVariant ChatListController::userData(const PublicUser& user, int role) const {
    switch (role) {
    case TitleRole: return user.displayName();
    case OnlineRole: return user.isOnline.value_or(false);
    case AvatarUrlRole: return ChatRowFormat::avatarVariant(user.avatarUrl);
    case InitialRole: return ChatRowFormat::initial(user.displayName());
    case UsernameRole:
        return user.username && !user.username->isEmpty() ? QStringLiteral("@") + *user.username : QString();
    default: return {};
    }
}

// ---- taps, menus and swipes

bool ChatListController::isSelectable(int row) const {
    return row >= 0 && row < m_rows.size() && m_rows[row].kind != ChatListRow::Kind::PeopleHeader;
}

void ChatListController::activate(int row) {
    if (row < 0 || row >= m_rows.size())
        return;
    const ChatListRow& r = m_rows[row];
    switch (r.kind) {
    case ChatListRow::Kind::Archive: emit archiveTapped(); break;
    case ChatListRow::Kind::Chat:
        if (const auto it = m_chatsById.constFind(r.id); it != m_chatsById.constEnd())
            emit chatTapped(*it);
        break;
    case ChatListRow::Kind::Person:
        if (const auto it = m_usersById.constFind(r.id); it != m_usersById.constEnd())
            emit userTapped(*it);
        break;
    case ChatListRow::Kind::PeopleHeader: break;
    }
}

QVariantMap ChatListController::action(const QString& action, const QString& titleKey, const QString& symbol,
                                       bool destructive) const {
    return {{QStringLiteral("action"), action},
            {QStringLiteral("titleKey"), titleKey},
            {QStringLiteral("symbol"), symbol},
            {QStringLiteral("destructive"), destructive}};
}

QVariantList ChatListController::menuItems(int row) const {
    const std::optional<ChatListItem> c = chat(chatIdAt(row));
    if (!c)
        return {};
    QVariantList items;
    if (m_archiveStyle) {
        items << action(QStringLiteral("unarchive"), QStringLiteral("unarchive"), QStringLiteral("tray.and.arrow.up"),
                        false);
    } else {
        items << action(QStringLiteral("add_to_folder"), QStringLiteral("add_to_folder"),
                        QStringLiteral("folder.badge.plus"), false);
        if (m_isAllScope) {
            items << (c->pinnedAt
                          ? action(QStringLiteral("unpin"), QStringLiteral("unpin_chat"), QStringLiteral("pin.slash"),
                                   false)
                          : action(QStringLiteral("pin"), QStringLiteral("pin_chat"), QStringLiteral("pin"), false));
            items << action(QStringLiteral("archive"), QStringLiteral("archive_chat"), QStringLiteral("archivebox"),
                            false);
        }
    }
    items << (c->mutedUntil ? action(QStringLiteral("unmute"), QStringLiteral("unmute_notifications"),
                                     QStringLiteral("bell"), false)
                            : action(QStringLiteral("mute"), QStringLiteral("mute_notifications"),
                                     QStringLiteral("bell.slash"), false));
    if (m_archiveStyle || c->type != QLatin1String("saved"))
        items << action(QStringLiteral("delete"), QStringLiteral("delete_chat"), QStringLiteral("trash"), true);
    return items;
}

QVariantList ChatListController::swipeActions(int row) const {
    const std::optional<ChatListItem> c = chat(chatIdAt(row));
    if (!c)
        return {};
    QVariantList actions;
    if (m_archiveStyle) {
        QVariantMap unarchive = action(QStringLiteral("unarchive"), QStringLiteral("unarchive"),
                                       QStringLiteral("tray.and.arrow.up"), false);
        unarchive.insert(QStringLiteral("keepsRow"), false);
        QVariantMap del = action(QStringLiteral("delete"), QStringLiteral("delete"), QStringLiteral("trash"), true);
        del.insert(QStringLiteral("keepsRow"), true);
        return {unarchive, del};
    }
    if (m_isAllScope) {
        QVariantMap archive = action(QStringLiteral("archive"), QStringLiteral("archive_chat"),
                                     QStringLiteral("archivebox"), false);
        archive.insert(QStringLiteral("keepsRow"), false);
        actions << archive;
    }
    if (c->type != QLatin1String("saved")) {
        QVariantMap del = action(QStringLiteral("delete"), QStringLiteral("delete"), QStringLiteral("trash"), true);
        // The row slides back while the owner asks for confirmation.
        del.insert(QStringLiteral("keepsRow"), true);
        actions << del;
    }
    return actions;
}

QString ChatListController::fullSwipeAction(int row) const {
    const std::optional<ChatListItem> c = chat(chatIdAt(row));
    if (!c)
        return {};
    if (m_archiveStyle)
        return QStringLiteral("unarchive");
    return m_isAllScope && c->type != QLatin1String("saved") ? QStringLiteral("archive") : QString();
}

void ChatListController::perform(int row, const QString& actionName) {
    const std::optional<ChatListItem> c = chat(chatIdAt(row));
    if (!c)
        return;
    static const QStringList known = {QStringLiteral("add_to_folder"), QStringLiteral("pin"),
                                      QStringLiteral("unpin"),         QStringLiteral("archive"),
                                      QStringLiteral("unarchive"),     QStringLiteral("mute"),
                                      QStringLiteral("unmute"),        QStringLiteral("delete")};
    if (known.contains(actionName))
        emit actionRequested(actionName, *c);
}

// ---- the pull-down archive row

double ChatListController::topInset() const {
    return m_showArchive && !m_archiveOpen ? -kArchiveRowHeight : 0;
}

double ChatListController::clampedOffset(double offsetY) const {
    return m_showArchive && offsetY < 0 ? 0 : offsetY;
}

void ChatListController::setArchiveOpen(bool open) {
    if (open == m_archiveOpen)
        return;
    m_archiveOpen = open;
    emit archiveStateChanged();
}

double ChatListController::release(double offsetY, double velocityPerMs) {
    if (!m_showArchive || offsetY >= kArchiveRowHeight - 0.5)
        return offsetY;
    bool open;
    if (velocityPerMs > 0.3)
        open = false;
    else if (velocityPerMs < -0.05)
        open = true;
    else
        open = kArchiveRowHeight - offsetY > 8;
    setArchiveOpen(open);
    return open ? 0 : kArchiveRowHeight;
}

bool ChatListController::needsSettle() const {
    return !m_settledFor || *m_settledFor != m_showArchive;
}

double ChatListController::settle() {
    setArchiveOpen(false);
    m_settledFor = m_showArchive;
    return m_showArchive ? kArchiveRowHeight : 0;
}

double ChatListController::wheelPixels(double angleDeltaY, double pixelDeltaY) {
    return pixelDeltaY != 0 ? pixelDeltaY : angleDeltaY / 120.0 * kWheelNotchPixels;
}

double ChatListController::wheel(double offsetY, double pixelsUp) {
    if (!m_showArchive || m_archiveOpen || pixelsUp <= 0 || offsetY > kArchiveRowHeight)
        return offsetY;
    return std::max(0.0, offsetY - pixelsUp);
}
