#include "chat_service/chatlistmodels.h"

#include <QHash>
#include <QSet>
#include <vector>

namespace {
bool sameContent(const ChatListItem& a, const ChatListItem& b) { return a == b && a.createdAt == b.createdAt; }

bool sameContent(const ChatFolder& a, const ChatFolder& b) {
    return a.id == b.id && a.userId == b.userId && a.title == b.title && a.icon == b.icon &&
           a.position == b.position && a.includePrivate == b.includePrivate && a.includeGroups == b.includeGroups &&
           a.excludeMuted == b.excludeMuted && a.excludeRead == b.excludeRead &&
           a.excludeArchived == b.excludeArchived && a.createdAt == b.createdAt && a.updatedAt == b.updatedAt &&
           a.includedChatIds == b.includedChatIds && a.excludedChatIds == b.excludedChatIds &&
           a.pinnedChatIds == b.pinnedChatIds;
}

QVariant optionalValue(const std::optional<QString>& v) { return v ? QVariant(*v) : QVariant(); }
QVariant optionalValue(const std::optional<qint64>& v) { return v ? QVariant(*v) : QVariant(); }
}  // namespace

int RecordListModelBase::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : size(); }

template <class T>
int RecordListModel<T>::indexOf(const QString& id) const {
    for (qsizetype i = 0; i < m_items.size(); ++i)
        if (m_items[i].id == id)
            return int(i);
    return -1;
}

template <class T>
void RecordListModel<T>::modifyAt(int row, const std::function<void(T&)>& change) {
    if (row < 0 || row >= m_items.size())
        return;
    change(m_items[row]);
    const QModelIndex idx = index(row);
    emit dataChanged(idx, idx);
}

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
    int removed = 0;
    for (qsizetype i = m_items.size() - 1; i >= 0; --i) {
        if (m_items[i].id != id)
            continue;
        beginRemoveRows(QModelIndex(), int(i), int(i));
        m_items.removeAt(i);
        endRemoveRows();
        ++removed;
    }
    if (removed)
        emit countChanged();
    return removed;
}

template <class T>
void RecordListModel<T>::insert(int row, const T& item) {
    row = std::clamp(row, 0, int(m_items.size()));
    beginInsertRows(QModelIndex(), row, row);
    m_items.insert(row, item);
    endInsertRows();
    emit countChanged();
}

template <class T>
void RecordListModel<T>::sort(const std::function<void(QList<T>&)>& sorter) {
    QList<T> target = m_items;
    sorter(target);
    applyOrder(target, false);
}

template <class T>
void RecordListModel<T>::reorder(const QList<int>& order) {
    const int n = int(m_items.size());
    if (order.size() != n)
        return;
    // where[k]: the current row of the record that was at row k.
    std::vector<int> where(n), at(n);
    for (int k = 0; k < n; ++k)
        where[k] = at[k] = k;
    for (int i = 0; i < n; ++i) {
        const int j = where[order[i]];
        if (j == i)
            continue;
        // Row j moves up to i; rows i..j-1 shift down by one.
        beginMoveRows(QModelIndex(), j, j, QModelIndex(), i);
        m_items.move(j, i);
        endMoveRows();
        const int moved = at[j];
        for (int r = j; r > i; --r) {
            at[r] = at[r - 1];
            where[at[r]] = r;
        }
        at[i] = moved;
        where[moved] = i;
    }
}

template <class T>
void RecordListModel<T>::setItems(const QList<T>& items) {
    const qsizetype before = m_items.size();
    // 1. Rows whose id the new list does not hold (or holds fewer times) go.
    QHash<QString, int> wanted;
    for (const T& t : items)
        ++wanted[t.id];
    QHash<QString, int> seen;
    for (qsizetype i = 0; i < m_items.size();) {
        const QString& id = m_items[i].id;
        if (++seen[id] > wanted.value(id)) {
            beginRemoveRows(QModelIndex(), int(i), int(i));
            m_items.removeAt(i);
            endRemoveRows();
        } else {
            ++i;
        }
    }
    // 2. Rows the current list lacks are inserted where the new list has them;
    //    then the order and the content are brought in line.
    QHash<QString, int> have;
    for (const T& t : m_items)
        ++have[t.id];
    QHash<QString, int> placed;
    for (qsizetype i = 0; i < items.size(); ++i) {
        const QString& id = items[i].id;
        if (++placed[id] > have.value(id)) {
            const int row = int(std::min(i, m_items.size()));
            beginInsertRows(QModelIndex(), row, row);
            m_items.insert(row, items[i]);
            endInsertRows();
        }
    }
    applyOrder(items, true);
    if (m_items.size() != before)
        emit countChanged();
}

template <class T>
void RecordListModel<T>::applyOrder(const QList<T>& target, bool compareContent) {
    // Both lists hold the same ids (as a multiset). Walk the target: a row in
    // the wrong place is moved up from further down, one move per misplaced row.
    const qsizetype n = std::min(target.size(), m_items.size());
    for (qsizetype i = 0; i < n; ++i) {
        if (m_items[i].id != target[i].id) {
            qsizetype j = i + 1;
            while (j < m_items.size() && m_items[j].id != target[i].id)
                ++j;
            if (j == m_items.size())
                continue;  // cannot happen while the ids agree
            beginMoveRows(QModelIndex(), int(j), int(j), QModelIndex(), int(i));
            m_items.move(j, i);
            endMoveRows();
        }
        if (compareContent && !sameContent(m_items[i], target[i])) {
            m_items[i] = target[i];
            const QModelIndex idx = index(int(i));
            emit dataChanged(idx, idx);
        }
    }
}

template class RecordListModel<ChatListItem>;
template class RecordListModel<ChatFolder>;

// ---- roles

QVariant ChatListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_items.size())
        return {};
    const ChatListItem& c = m_items[index.row()];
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
    if (!index.isValid() || index.row() >= m_items.size())
        return {};
    const ChatFolder& f = m_items[index.row()];
    switch (role) {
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
