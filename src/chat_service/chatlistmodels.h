#pragma once
#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <functional>
#include <QtQml/qqmlregistration.h>

#include "chat_model/chatrecords.h"
#include "chat_model/folderrecords.h"
#include "platform/keyedlistmodel.h"

// The list models behind the chat service's published lists. Every change is
// announced row by row (inserted, removed, moved, changed), so views keep
// their positions and animate moves; a whole new list is applied as the
// smallest set of such changes that matches rows by id.
class RecordListModelBase : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
public:
    using QAbstractListModel::QAbstractListModel;

signals:
    void countChanged();
};

template <class T>
class RecordListModel : public KeyedListModel<T, RecordListModelBase> {
public:
    using KeyedListModel<T, RecordListModelBase>::KeyedListModel;

    const QList<T>& items() const { return this->m_rows; }
    const T& at(int row) const { return this->m_rows.at(row); }
    // Row of the first record with that id, or -1.
    int indexOf(const QString& id) const { return this->indexOfKey(id); }

    // Publishes a new list as given (no sorting).
    void setItems(const QList<T>& items) { this->replaceRows(items); }
    // Changes the first record with that id in place; false when there is none.
    bool modify(const QString& id, const std::function<void(T&)>& change);
    void modifyAt(int row, const std::function<void(T&)>& change);
    // Removes every record with that id; the number removed.
    int removeAll(const QString& id);
    void insert(int row, const T& item);
    void append(const T& item) { insert(int(this->m_rows.size()), item); }
    // Reorders the records with a stable sort, announcing only the moves.
    void sort(const std::function<void(QList<T>&)>& sorter);
    // Puts the rows in a new order: order[i] is the current row of the record
    // that goes to row i (a permutation). Only the moves are announced.
    void reorder(const QList<int>& order);
    void clear() { setItems({}); }

protected:
    QString keyOf(const T& row) const override { return row.id; }
    bool sameRow(const T& a, const T& b) const override;
    void rowCountChanged() override { emit this->countChanged(); }
};

class ChatListModel : public RecordListModel<ChatListItem> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The chat engine owns its lists")
public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        TypeRole,
        TitleRole,
        AvatarUrlRole,
        MessageSeqRole,
        LastMessageAtRole,
        LastMessagePreviewRole,
        LastMessageSenderNameRole,
        CreatedAtRole,
        UnreadCountRole,
        MutedUntilRole,
        PinnedAtRole,
        ArchivedAtRole,
        LastReadIdRole,
        PinnedMessageIdRole,
        MyPinnedMessageIdRole,
        OtherUserIdRole,
        OtherUserNameRole,
        OtherUserAvatarUrlRole,
        OtherUserOnlineRole,
        OtherUserLastSeenAtRole,
        OtherUserLastReadIdRole,
        OtherUserLastDeliveredIdRole,
    };
    using RecordListModel::RecordListModel;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;
};

class FolderListModel : public RecordListModel<ChatFolder> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The chat engine owns its lists")
public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        TitleRole,
        IconRole,
        PositionRole,
        IncludePrivateRole,
        IncludeGroupsRole,
        ExcludeMutedRole,
        ExcludeReadRole,
        ExcludeArchivedRole,
        IncludedChatIdsRole,
        ExcludedChatIdsRole,
        PinnedChatIdsRole,
    };
    using RecordListModel::RecordListModel;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;
};
