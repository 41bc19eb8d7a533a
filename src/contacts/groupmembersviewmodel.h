#pragma once
#include <QCoroTask>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include "chat_model/chatrecords.h"
#include "chat_service/chatservice.h"
#include "platform/filedialogs.h"
#include "platform/keyedlistmodel.h"
#include "contacts/usersearch.h"

// A group's members as rows for QML, keyed by user id.
class MemberListModel : public KeyedListModel<ChatMember> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by its screen's view model")
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    enum Role {
        UserIdRole = Qt::UserRole + 1,
        TitleRole,        // the key "you" on the viewer's own row, else the display name
        UsernameRole,     // "" when none
        HasUsernameRole,  // a user name that is not empty
        AvatarRole,       // "<avatar>/80.jpg", or ""
        InitialRole,      // first character of the display name, upper-cased
        IsAdminRole,      // the role is exactly "admin"
        IsSelfRole,       // the viewer's own row
    };
    explicit MemberListModel(QObject* parent = nullptr);
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return int(rows().size()); }
    void setRows(const QList<ChatMember>& rows) { replaceRows(rows); }
    void setSelfId(const QString& id);

signals:
    void countChanged();

protected:
    QString keyOf(const ChatMember& m) const override { return m.userId; }
    bool sameRow(const ChatMember& a, const ChatMember& b) const override;
    void rowCountChanged() override { emit countChanged(); }

private:
    QString m_selfId;
};

// The add-member sheet of a group: the user search (blanks trimmed, two
// characters at least, members hidden) and one addition per tapped row,
// each row marked "add", "adding" or "added".
class AddGroupMemberViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by its screen's view model")
    Q_PROPERTY(UserSearch* search READ search CONSTANT)
    Q_PROPERTY(QString errorUserName READ errorUserName NOTIFY errorUserNameChanged)
public:
    AddGroupMemberViewModel(ChatService* service, const QString& chatId, QObject* parent = nullptr);

    UserSearch* search() { return &m_search; }
    QString errorUserName() const { return m_errorUserName; }
    void setExistingIds(const QSet<QString>& ids) { m_search.setHiddenIds(ids); }
    bool isAdding(const QString& userId) const { return m_addingIds.contains(userId); }
    bool isAdded(const QString& userId) const { return m_addedIds.contains(userId); }

    Q_INVOKABLE void add(const QString& userId);
    Q_INVOKABLE void dismissError();
    Q_INVOKABLE void close() { m_search.stop(); }

signals:
    void errorUserNameChanged();
    // The service accepted an addition (also after the sheet closed).
    void memberAdded(const QString& userId);

private:
    QCoro::Task<> runAdd(PublicUser user);

    QPointer<ChatService> m_chatService;
    QString m_chatId;
    UserSearch m_search;
    QSet<QString> m_addingIds;
    QSet<QString> m_addedIds;
    QString m_errorUserName;
};

// The group info screen: header (picture, title, member count), the member
// list with roles, and what admins may do (rename, picture, add, promote,
// demote, remove) besides leaving.
class GroupMembersViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(ChatService* chatService READ chatService WRITE setChatService NOTIFY chatServiceChanged)
    Q_PROPERTY(QString chatId READ chatId WRITE setChatId NOTIFY chatIdChanged)
    Q_PROPERTY(QString currentUserId READ currentUserId WRITE setCurrentUserId NOTIFY currentUserIdChanged)
    Q_PROPERTY(MemberListModel* members READ members CONSTANT)
    Q_PROPERTY(int memberCount READ memberCount NOTIFY membersChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(bool loadFailed READ loadFailed NOTIFY loadFailedChanged)
    Q_PROPERTY(bool isAdmin READ isAdmin NOTIFY membersChanged)
    Q_PROPERTY(QString groupTitle READ groupTitle NOTIFY chatChanged)
    Q_PROPERTY(QString groupInitial READ groupInitial NOTIFY chatChanged)
    Q_PROPERTY(QString groupAvatarUrl READ groupAvatarUrl NOTIFY chatChanged)
    Q_PROPERTY(QUrl pendingAvatar READ pendingAvatar NOTIFY pendingAvatarChanged)
    Q_PROPERTY(bool isUploadingPhoto READ isUploadingPhoto NOTIFY isUploadingPhotoChanged)
    Q_PROPERTY(bool isLeaving READ isLeaving NOTIFY leavingChanged)
    Q_PROPERTY(bool leaveFailed READ leaveFailed NOTIFY leavingChanged)
    Q_PROPERTY(QString renameText READ renameText WRITE setRenameText NOTIFY renameTextChanged)
    Q_PROPERTY(AddGroupMemberViewModel* addMemberSheet READ addMemberSheet NOTIFY addMemberSheetChanged)
public:
    explicit GroupMembersViewModel(QObject* parent = nullptr);

    ChatService* chatService() const { return m_chatService; }
    void setChatService(ChatService* service);
    QString chatId() const { return m_chatId; }
    void setChatId(const QString& id);
    QString currentUserId() const { return m_currentUserId; }
    void setCurrentUserId(const QString& id);

    MemberListModel* members() { return &m_members; }
    int memberCount() const { return m_members.count(); }
    bool isLoading() const { return m_isLoading; }
    bool loadFailed() const { return m_loadFailed; }
    bool isAdmin() const;
    QString groupTitle() const;
    QString groupInitial() const;
    QString groupAvatarUrl() const;
    QUrl pendingAvatar() const { return m_pendingAvatar; }
    bool isUploadingPhoto() const { return m_isUploadingPhoto; }
    bool isLeaving() const { return m_isLeaving; }
    bool leaveFailed() const { return m_leaveFailed; }
    QString renameText() const { return m_renameText; }
    void setRenameText(const QString& text);
    AddGroupMemberViewModel* addMemberSheet() const { return m_addMemberSheet; }

    // The first load (and its retry after a failure).
    Q_INVOKABLE void load();
    // A fresh member list; a failure keeps the last one.
    Q_INVOKABLE void reload();
    Q_INVOKABLE void beginRename();
    Q_INVOKABLE void confirmRename();
    Q_INVOKABLE void setRole(const QString& userId, const QString& role);
    Q_INVOKABLE void removeMember(const QString& userId);
    Q_INVOKABLE void leave();
    // A picture picked from a file: read off the window's thread (a regular
    // file of bounded size only), scaled to 800 px at most, sent as JPEG.
    // The upload's progress shows from the pick on; a pick meanwhile is ignored.
    Q_INVOKABLE void pickPicture(const QUrl& file);
    // A fresh add-member sheet over the current members.
    Q_INVOKABLE void openAddMembers();

signals:
    void chatServiceChanged();
    void chatIdChanged();
    void currentUserIdChanged();
    void membersChanged();
    void isLoadingChanged();
    void loadFailedChanged();
    void chatChanged();
    void pendingAvatarChanged();
    void isUploadingPhotoChanged();
    void leavingChanged();
    void renameTextChanged();
    void addMemberSheetChanged();
    // The group was left: the screen goes.
    void left();
    // A reload, rename, role change, removal or upload has finished (tests).
    void operationFinished(const QString& what, bool ok);

private:
    const ChatListItem* chat() const;
    // The group's title as stored (or the word "group"); groupTitle() is it
    // isolated for showing.
    QString groupName() const;
    QSet<QString> memberIds() const;
    void applyMembers(const QList<ChatMember>& members);
    void setLoading(bool loading);
    void setLoadFailed(bool failed);
    void setUploading(bool uploading);
    void setPendingAvatar(const QUrl& url);
    QCoro::Task<> runLoad(quint64 generation, bool first);
    QCoro::Task<> runRename(QString title);
    QCoro::Task<> runMemberChange(QString userId, std::optional<QString> role);
    QCoro::Task<> runLeave();
    QCoro::Task<> runUpload(FilePick pick);

    QPointer<ChatService> m_chatService;
    QString m_chatId;
    QString m_currentUserId;
    MemberListModel m_members;
    bool m_isLoading = true;
    bool m_loadFailed = false;
    quint64 m_loadGeneration = 0;
    QUrl m_pendingAvatar;
    bool m_isUploadingPhoto = false;
    bool m_isLeaving = false;
    bool m_leaveFailed = false;
    QString m_renameText;
    QPointer<AddGroupMemberViewModel> m_addMemberSheet;
    QMetaObject::Connection m_chatsConnections[4];
};

namespace GroupPicture {
// The picked bytes as the JPEG that is sent (longest side at most 800 px,
// quality 70, turned upright); nothing when they are no picture or the
// picture would need more memory than the image reader allows.
std::optional<QByteArray> prepare(const QByteArray& bytes);
}  // namespace GroupPicture
