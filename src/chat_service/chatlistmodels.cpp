/*
 * Implements the row edits behind the published chat and folder lists and maps record fields to
 * the roles that delegates read. The edits are templates over the record type, instantiated
 * further down for chats and folders. An edit that adds, removes or moves a row wraps the change
 * to m_rows in Qt's begin and end calls, so a view never finds rows that disagree with what was
 * announced. Sorting takes one of two ways: sort works on a copy and publishes the result, while
 * reorder takes a permutation and moves rows in place.
 */
#include "chat_service/chatlistmodels.h"

#include <algorithm>
#include <vector>

namespace {
// createdAt is tested besides operator==, since it has a role of its own and also orders chats
// without a last message.
bool sameContent(const ChatListItem& a, const ChatListItem& b) { return a == b && a.createdAt == b.createdAt; }

// Compares field by field, including userId, createdAt and updatedAt, which have no role. A field
// added to ChatFolder must be added here too, or two folders that differ only in it count as
// equal.
bool sameContent(const ChatFolder& a, const ChatFolder& b) {
    return a.id == b.id && a.userId == b.userId && a.title == b.title && a.icon == b.icon &&
           a.position == b.position && a.includePrivate == b.includePrivate && a.includeGroups == b.includeGroups &&
           a.excludeMuted == b.excludeMuted && a.excludeRead == b.excludeRead &&
           a.excludeArchived == b.excludeArchived && a.createdAt == b.createdAt && a.updatedAt == b.updatedAt &&
           a.includedChatIds == b.includedChatIds && a.excludedChatIds == b.excludedChatIds &&
           a.pinnedChatIds == b.pinnedChatIds;
}

// No value becomes an invalid QVariant, which QML reads as undefined, so a delegate can tell a
// missing text from an empty one.
QVariant optionalValue(const std::optional<QString>& v) { return v ? QVariant(*v) : QVariant(); }
QVariant optionalValue(const std::optional<qint64>& v) { return v ? QVariant(*v) : QVariant(); }
}  // namespace

template <class T>
bool RecordListModel<T>::sameRow(const T& a, const T& b) const {
    return sameContent(a, b);
}

// A row out of range is ignored. The callback gets a reference into m_rows, so it must not insert
// or remove rows of this model.
template <class T>
void RecordListModel<T>::modifyAt(int row, const std::function<void(T&)>& change) {
    if (row < 0 || row >= this->m_rows.size())
        return;
    change(this->m_rows[row]);
    // Sent after the change, so views read the new values. With no role list given, Qt takes every
    // role as possibly changed.
    const QModelIndex idx = this->index(row);
    emit this->dataChanged(idx, idx);
}

// True means that a row was found; dataChanged is emitted even if the callback left the record as
// it was.
template <class T>
bool RecordListModel<T>::modify(const QString& id, const std::function<void(T&)>& change) {
    const int row = indexOf(id);
    if (row < 0)
        return false;
    modifyAt(row, change);
    return true;
}

template <class T>
int RecordListModel<T>::removeAll(const QString& id) {
    QList<T>& rows = this->m_rows;
    int removed = 0;
    // Runs from the end so that a removal does not shift rows still to be visited. With ids a, b,
    // a, removing a takes row 2, passes row 1, takes row 0 and returns 2.
    for (qsizetype i = rows.size() - 1; i >= 0; --i) {
        if (rows[i].id != id)
            continue;
        this->beginRemoveRows(QModelIndex(), int(i), int(i));
        rows.removeAt(i);
        this->endRemoveRows();
        ++removed;
    }
    // Emitted once for the whole call, and not at all when nothing matched.
    if (removed)
        emit this->countChanged();
    return removed;
}

template <class T>
void RecordListModel<T>::insert(int row, const T& item) {
    QList<T>& rows = this->m_rows;
    // Qt accepts only rows from 0 to the row count. With three rows, -1 becomes 0 and 9 becomes 3,
    // which appends.
    row = std::clamp(row, 0, int(rows.size()));
    this->beginInsertRows(QModelIndex(), row, row);
    rows.insert(row, item);
    this->endInsertRows();
    emit this->countChanged();
}

template <class T>
void RecordListModel<T>::sort(const std::function<void(QList<T>&)>& sorter) {
    // Sorting a copy leaves m_rows as the views know it until replaceRows announces the
    // difference.
    QList<T> target = this->m_rows;
    sorter(target);
    this->replaceRows(target);  // the same records: only moves
}

template <class T>
void RecordListModel<T>::reorder(const QList<int>& order) {
    QList<T>& rows = this->m_rows;
    const int n = int(rows.size());
    // Only the length is checked. Each row number from 0 to n-1 must occur exactly once, because
    // the entries are used as indexes below.
    if (order.size() != n)
        return;
    // where[k]: the current row of the record that was at row k.
    std::vector<int> where(n), at(n);
    // at is the inverse of where: at[r] is the starting row of the record now at row r.
    for (int k = 0; k < n; ++k)
        where[k] = at[k] = k;
    // Before step i, rows 0 to i-1 are final, so j is never below i. For A, B, C and order {2, 0,
    // 1}, step 0 moves row 2 to the top, giving C, A, B; the later steps find their records in
    // place, so one move is announced.
    for (int i = 0; i < n; ++i) {
        const int j = where[order[i]];
        if (j == i)
            continue;
        // Row j moves up to i; rows i..j-1 shift down by one.
        this->beginMoveRows(QModelIndex(), j, j, QModelIndex(), i);
        // As j is above i, the destination named to beginMoveRows is also the final row; Qt counts
        // differently for moves down.
        rows.move(j, i);
        this->endMoveRows();
        const int moved = at[j];
        // Going from j downwards reads each at[r - 1] before it is overwritten; at[j] itself was
        // saved in moved.
        for (int r = j; r > i; --r) {
            at[r] = at[r - 1];
            where[at[r]] = r;
        }
        at[i] = moved;
        where[moved] = i;
    }
}

// The member templates are defined in this source file, so a further record type needs its own
// instantiation here and its own sameContent.
template class RecordListModel<ChatListItem>;
template class RecordListModel<ChatFolder>;

// ---- roles

QVariant ChatListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const ChatListItem& c = m_rows[index.row()];
    const std::optional<OtherUser>& u = c.otherUser;
    switch (role) {
    case Qt::DisplayRole:
    case IdRole: return c.id;
    case TypeRole: return c.type;
    case TitleRole: return optionalValue(c.title);
    case AvatarUrlRole: return optionalValue(c.avatarUrl);
    case MessageSeqRole: return c.messageSeq;
    case LastMessageAtRole: return optionalValue(c.lastMessageAt);
    case LastMessagePreviewRole: return optionalValue(c.lastMessagePreview);
    case LastMessageSenderNameRole: return optionalValue(c.lastMessageSenderName);
    case CreatedAtRole: return c.createdAt;
    case UnreadCountRole: return c.unreadCount;
    case MutedUntilRole: return optionalValue(c.mutedUntil);
    case PinnedAtRole: return optionalValue(c.pinnedAt);
    case ArchivedAtRole: return optionalValue(c.archivedAt);
    case LastReadIdRole: return c.lastReadId;
    case PinnedMessageIdRole: return optionalValue(c.pinnedMessageId);
    case MyPinnedMessageIdRole: return optionalValue(c.myPinnedMessageId);
    // A chat without otherUser gives an invalid value for all the roles from here down.
    case OtherUserIdRole: return u ? QVariant(u->id) : QVariant();
    case OtherUserNameRole: return u ? QVariant(u->displayName()) : QVariant();
    case OtherUserAvatarUrlRole: return u ? optionalValue(u->avatarUrl) : QVariant();
    case OtherUserOnlineRole: return u ? QVariant(u->isOnline) : QVariant();
    case OtherUserLastSeenAtRole: return u ? optionalValue(u->lastSeenAt) : QVariant();
    case OtherUserLastReadIdRole: return u ? QVariant(u->lastReadId) : QVariant();
    case OtherUserLastDeliveredIdRole: return u ? QVariant(u->lastDeliveredId) : QVariant();
    default: return {};
    }
}

// Replaces Qt's default names. A new role needs an entry here and a case in data(), or delegates
// cannot read it by name.
QHash<int, QByteArray> ChatListModel::roleNames() const {
    return {
        {IdRole, "id"},
        {TypeRole, "type"},
        {TitleRole, "title"},
        {AvatarUrlRole, "avatarUrl"},
        {MessageSeqRole, "messageSeq"},
        {LastMessageAtRole, "lastMessageAt"},
        {LastMessagePreviewRole, "lastMessagePreview"},
        {LastMessageSenderNameRole, "lastMessageSenderName"},
        {CreatedAtRole, "createdAt"},
        {UnreadCountRole, "unreadCount"},
        {MutedUntilRole, "mutedUntil"},
        {PinnedAtRole, "pinnedAt"},
        {ArchivedAtRole, "archivedAt"},
        {LastReadIdRole, "lastReadId"},
        {PinnedMessageIdRole, "pinnedMessageId"},
        {MyPinnedMessageIdRole, "myPinnedMessageId"},
        {OtherUserIdRole, "otherUserId"},
        {OtherUserNameRole, "otherUserName"},
        {OtherUserAvatarUrlRole, "otherUserAvatarUrl"},
        {OtherUserOnlineRole, "otherUserOnline"},
        {OtherUserLastSeenAtRole, "otherUserLastSeenAt"},
        {OtherUserLastReadIdRole, "otherUserLastReadId"},
        {OtherUserLastDeliveredIdRole, "otherUserLastDeliveredId"},
    };
}

QVariant FolderListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const ChatFolder& f = m_rows[index.row()];
    switch (role) {
    // Folders display their title, whereas chats display their id.
    case Qt::DisplayRole:
    case TitleRole: return f.title;
    case IdRole: return f.id;
    case IconRole: return optionalValue(f.icon);
    case PositionRole: return f.position;
    case IncludePrivateRole: return f.includePrivate;
    case IncludeGroupsRole: return f.includeGroups;
    case ExcludeMutedRole: return f.excludeMuted;
    case ExcludeReadRole: return f.excludeRead;
    case ExcludeArchivedRole: return f.excludeArchived;
    case IncludedChatIdsRole: return f.includedChatIds;
    case ExcludedChatIdsRole: return f.excludedChatIds;
    case PinnedChatIdsRole: return f.pinnedChatIds;
    default: return {};
    }
}

QHash<int, QByteArray> FolderListModel::roleNames() const {
    return {
        {IdRole, "id"},
        {TitleRole, "title"},
        {IconRole, "icon"},
        {PositionRole, "position"},
        {IncludePrivateRole, "includePrivate"},
        {IncludeGroupsRole, "includeGroups"},
        {ExcludeMutedRole, "excludeMuted"},
        {ExcludeReadRole, "excludeRead"},
        {ExcludeArchivedRole, "excludeArchived"},
        {IncludedChatIdsRole, "includedChatIds"},
        {ExcludedChatIdsRole, "excludedChatIds"},
        {PinnedChatIdsRole, "pinnedChatIds"},
    };
}
