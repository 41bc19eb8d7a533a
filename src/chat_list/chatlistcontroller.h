#pragma once
#include <QAbstractListModel>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <optional>
#include <QtQml/qqmlregistration.h>

#include "chat_model/chatrecords.h"
#include "chat_model/folderrecords.h"
#include "session/users.h"

// The sections of the chat table, in their order.
enum class ChatListSection { Archive, Chats, People };

// One row's identity: its kind and, for chats and people, the id. The
// contents of a chat or user are not part of it.
struct ChatListRow {
    enum class Kind { Archive, Chat, PeopleHeader, Person };
    Kind kind = Kind::Chat;
    QString id;

    ChatListSection section() const;
    bool operator==(const ChatListRow&) const = default;
};
size_t qHash(const ChatListRow& row, size_t seed = 0) noexcept;

// The texts and marks of chat rows that do not depend on the table.
namespace ChatRowFormat {
// "HH:mm" for a time of today, else "dd.MM", in local time; empty when the
// text is no ISO 8601 time (with or without fractional seconds).
QString time(const std::optional<QString>& lastMessageAt, const QDateTime& now = QDateTime::currentDateTime());
// "<url>/80.jpg" when that forms a valid address, else empty.
QString avatarVariant(const std::optional<QString>& url);
}  // namespace ChatRowFormat

// The chat table of one page of the chats tab (and the archive screen's list):
// the archive row, the chats and the people found, as one list model. New data
// arrive only through applyState(), which announces row inserts, removes,
// moves and changes (a change only where the row would look different), never
// a reset. Page settings (scope, edit mode, selection, folder pins) are read
// when a row is drawn; changing them redraws the rows at once.
//
// Taps, menu picks and swipe actions come back as signals with the chat or
// user as it was when the row was drawn; the owner decides what they do.
class ChatListController : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Pages belong to their view model")
    Q_PROPERTY(QString currentUserId READ currentUserId WRITE setCurrentUserId NOTIFY pageSettingsChanged)
    Q_PROPERTY(bool isAllScope READ isAllScope WRITE setAllScope NOTIFY pageSettingsChanged)
    Q_PROPERTY(bool isEditingFolders READ isEditingFolders WRITE setEditingFolders NOTIFY pageSettingsChanged)
    Q_PROPERTY(QStringList selectedChatIds READ selectedChatIdList WRITE setSelectedChatIdList NOTIFY pageSettingsChanged)
    // The archive screen's rows: avatars from the peer only, no pin marks.
    Q_PROPERTY(bool archiveStyle READ archiveStyle WRITE setArchiveStyle NOTIFY pageSettingsChanged)
    Q_PROPERTY(bool showArchive READ showArchive NOTIFY archiveStateChanged)
    Q_PROPERTY(bool archiveOpen READ archiveOpen NOTIFY archiveStateChanged)
    Q_PROPERTY(int archivedUnread READ archivedUnread NOTIFY archiveStateChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(int chatCount READ chatCount NOTIFY countChanged)
    Q_PROPERTY(bool hasPeople READ hasPeople NOTIFY countChanged)

public:
    enum Role {
        KindRole = Qt::UserRole + 1,  // "archive", "chat", "peopleHeader", "person"
        IdRole,
        TitleRole,
        PreviewRole,       // "" when the chat has none
        HasPreviewRole,
        TimeRole,
        UnreadCountRole,
        HasUnreadRole,
        PinnedHereRole,
        SelectedRole,
        OnlineRole,
        AvatarUrlRole,     // the "/80.jpg" variant, or ""
        InitialRole,
        SavedRole,
        UsernameRole,      // person rows: "@name" or ""
        SectionRole,       // "archive", "chats", "people"
    };
    Q_ENUM(Role)

    explicit ChatListController(QObject* parent = nullptr);

    // The one entry for new data.
    void applyState(const QList<ChatListItem>& chats, const QList<PublicUser>& users, int archivedUnread,
                    bool showArchive);

    // Row display: true when a chat row would look the same for both values.
    static bool chatDisplayEqual(const ChatListItem& a, const ChatListItem& b);

    // ---- page settings
    QString currentUserId() const { return m_currentUserId; }
    void setCurrentUserId(const QString& id);
    bool isAllScope() const { return m_isAllScope; }
    void setAllScope(bool all);
    bool isEditingFolders() const { return m_isEditing; }
    void setEditingFolders(bool editing);
    const QSet<QString>& selectedChatIds() const { return m_selected; }
    void setSelectedChatIds(const QSet<QString>& ids);
    QStringList selectedChatIdList() const;
    void setSelectedChatIdList(const QStringList& ids);
    // The page's folder (its pins); none on the all-chats page.
    void setFolder(const std::optional<ChatFolder>& folder);
    const std::optional<ChatFolder>& folder() const { return m_folder; }
    bool archiveStyle() const { return m_archiveStyle; }
    void setArchiveStyle(bool on);

    // ---- contents
    const QList<ChatListRow>& rows() const { return m_rows; }
    const QList<ChatListItem>& orderedChats() const { return m_orderedChats; }
    const QList<PublicUser>& orderedUsers() const { return m_orderedUsers; }
    std::optional<ChatListItem> chat(const QString& id) const;
    int count() const { return int(m_rows.size()); }
    int chatCount() const { return int(m_orderedChats.size()); }
    bool hasPeople() const { return !m_orderedUsers.isEmpty(); }
    Q_INVOKABLE int rowOfChat(const QString& chatId) const;
    Q_INVOKABLE QString chatIdAt(int row) const;
    bool pinnedHere(const ChatListItem& chat) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    // ---- taps, menus and swipes (row numbers of this model)
    // Whether a tap on the row does anything (the people header: no).
    Q_INVOKABLE bool isSelectable(int row) const;
    Q_INVOKABLE void activate(int row);
    // Menu entries of a chat row: [{action, titleKey, symbol, destructive}];
    // empty for every other row.
    Q_INVOKABLE QVariantList menuItems(int row) const;
    // Trailing swipe actions, outermost first: [{action, titleKey, symbol,
    // destructive, keepsRow}]; empty when the row does not swipe.
    Q_INVOKABLE QVariantList swipeActions(int row) const;
    // The action a full swipe performs, or "" when it does nothing.
    Q_INVOKABLE QString fullSwipeAction(int row) const;
    // Carries out one menu or swipe action of a chat row.
    Q_INVOKABLE void perform(int row, const QString& action);
    // The same for the chat of that id wherever its row is now (a menu holds
    // its chat, not a row number: rows move while it is open); nothing when
    // the chat is no longer listed.
    Q_INVOKABLE void performOnChat(const QString& chatId, const QString& action);

    // ---- the pull-down archive row
    static constexpr double kArchiveRowHeight = 76;
    // The list's top inset: -76 while the row is shown and closed.
    Q_INVOKABLE double topInset() const;
    // Where a drag may take the list: never further down than the row's top.
    Q_INVOKABLE double clampedOffset(double offsetY) const;
    // A release at offsetY with the vertical velocity in points per
    // millisecond (positive: towards the list's end). Returns the offset to
    // settle at, or offsetY itself when the release is not for the row.
    Q_INVOKABLE double release(double offsetY, double velocityPerMs);
    // Whether the row's presence changed since the last settle; if so the
    // row closes and the offset to jump to is returned through `offsetY`.
    Q_INVOKABLE bool needsSettle() const;
    Q_INVOKABLE double settle();
    // Wheel and touchpad: scrolling up at the list's top with the row closed
    // pulls the row in by the scrolled amount (at most its height). Returns
    // the new offset, or offsetY when the wheel is not for the row. The
    // gesture's end is a release with no speed.
    static constexpr double kWheelNotchPixels = 48;
    // Pixels of one wheel event: the touchpad's own, else 48 per notch (120).
    Q_INVOKABLE static double wheelPixels(double angleDeltaY, double pixelDeltaY);
    Q_INVOKABLE double wheel(double offsetY, double pixelsUp);
    Q_INVOKABLE double wheelEnd(double offsetY) { return release(offsetY, 0); }

    bool showArchive() const { return m_showArchive; }
    bool archiveOpen() const { return m_archiveOpen; }
    int archivedUnread() const { return m_archivedUnread; }
    std::optional<bool> settledForShowArchive() const { return m_settledFor; }
    // Whether applyState may animate: the row's presence did not change and
    // the list was settled before.
    bool lastApplyAnimated() const { return m_lastApplyAnimated; }

signals:
    void pageSettingsChanged();
    void archiveStateChanged();
    void countChanged();
    void chatTapped(const ChatListItem& chat);
    void userTapped(const PublicUser& user);
    void archiveTapped();
    // "add_to_folder", "pin", "unpin", "archive", "mute", "unmute", "delete"
    void actionRequested(const QString& action, const ChatListItem& chat);

private:
    // Brings m_rows to the new rows, with m_rowPlace set for the current ones.
    void applyRows(qsizetype newCount);
    // The new row at `place`, from the new chats and people.
    ChatListRow rowAt(qsizetype place) const;
    // A row's chat or person (by place, also while rows move), or null.
    const ChatListItem* chatAtRow(int row) const;
    const PublicUser* userAtRow(int row) const;
    void redrawRows(const QList<int>& roles);
    void setArchiveOpen(bool open);
    QVariant chatData(const ChatListItem& chat, int role) const;
    QVariant userData(const PublicUser& user, int role) const;
    QVariantMap action(const QString& action, const QString& titleKey, const QString& symbol,
                       bool destructive) const;

    QList<ChatListRow> m_rows;
    // While rows move: each row's place among the new rows (-1: it goes).
    // Empty once the rows are the new rows.
    QList<qsizetype> m_rowPlace;
    // The chats and people without repeats, in their order; they share the
    // caller's lists when nothing repeated.
    QList<ChatListItem> m_orderedChats;
    QList<PublicUser> m_orderedUsers;
    // The chats' places by id, made when first needed after a change.
    mutable QHash<QString, qsizetype> m_chatIndex;
    mutable bool m_chatIndexReady = false;
    int m_archivedUnread = 0;
    bool m_showArchive = false;
    bool m_archiveOpen = false;
    std::optional<bool> m_settledFor;
    bool m_lastApplyAnimated = false;

    QString m_currentUserId;
    bool m_isAllScope = true;
    bool m_isEditing = false;
    QSet<QString> m_selected;
    std::optional<ChatFolder> m_folder;
    bool m_archiveStyle = false;
};
