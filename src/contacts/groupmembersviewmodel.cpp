/*
 * Runs a group's member screen: the member list, adding and removing people, roles, renaming,
 * leaving and the group picture. Title and avatar are looked up in the chat service's list on
 * demand, while members are fetched by load() or reload() and put into MemberListModel. Changes to
 * membership come back as another reload(), set off by a finished request, by the add sheet's
 * memberAdded or by a notification. Requests run in coroutines that recheck a QPointer after
 * waiting. Set the chat service and the chat id before calling load(), which otherwise does
 * nothing.
 */
#include "contacts/groupmembersviewmodel.h"

#include <QBuffer>
#include <QCoroFuture>
#include <QImageReader>
#include <QImageWriter>
#include <QtConcurrent/QtConcurrentRun>

#include "chat_service/chatservice.h"
#include "contacts/contact.h"
#include "media/pickedpicture.h"
#include "platform/bidi.h"
#include "platform/filedialogs.h"
#include "platform/l10n.h"
#include "platform/notificationcenter.h"

// ---- MemberListModel

MemberListModel::MemberListModel(QObject* parent) : KeyedListModel<ChatMember>(parent) {
    setAnnounceRanges(true);
}

QVariant MemberListModel::data(const QModelIndex& index, int role) const {
    const ChatMember* m = rowAt(index);
    if (!m)
        return {};
    switch (role) {
    case UserIdRole: return m->userId;
    // Shares the title's answer below, so generic views show the same text as QML.
    case Qt::DisplayRole:
    case TitleRole: return Bidi::isolate(m->displayName());
    case UsernameRole: return m->username.value_or(QString());
    // Missing and empty usernames both give false, so the view needs one test.
    case HasUsernameRole: return !m->username.value_or(QString()).isEmpty();
    case AvatarRole: return ContactText::avatarVariant(m->avatarUrl, QStringLiteral("/80.jpg"));
    case InitialRole: return Bidi::initial(m->displayName());
    case IsAdminRole: return m->role == QLatin1String("admin");
    // The first test keeps a row from matching while the signed-in user is still unknown.
    case IsSelfRole: return !m_selfId.isEmpty() && m->userId == m_selfId;
    default: return {};
    }
}

// Qt::DisplayRole gets no name here, so delegates read the name through "title".
QHash<int, QByteArray> MemberListModel::roleNames() const {
    return {{UserIdRole, "userId"},   {TitleRole, "title"},         {UsernameRole, "username"},
            {HasUsernameRole, "hasUsername"}, {AvatarRole, "avatarUrl"}, {InitialRole, "initial"},
            {IsAdminRole, "isAdmin"}, {IsSelfRole, "isSelf"}};
}

// Compares what the roles are built from. A field that data() shows but this leaves out would make
// a changed member look unchanged.
bool MemberListModel::sameRow(const ChatMember& a, const ChatMember& b) const {
    return a.userId == b.userId && a.username == b.username && a.firstName == b.firstName &&
           a.lastName == b.lastName && a.avatarUrl == b.avatarUrl && a.role == b.role;
}

void MemberListModel::setSelfId(const QString& id) {
    if (id == m_selfId)
        return;
    m_selfId = id;
    // IsSelfRole depends on m_selfId and not on the row's data, so sameRow() cannot notice the
    // change and the rows are announced here.
    touchAll();
}

// ---- AddGroupMemberViewModel

AddGroupMemberViewModel::AddGroupMemberViewModel(ChatService* service, const QString& chatId, QObject* parent)
    : QObject(parent), m_chatService(service), m_chatId(chatId) {
    m_search.setChatService(service);
    m_search.setTrimmed(true);
    m_search.setMinimumLength(2);
    // Three states per row: "adding" during the request, "added" once the user is in, "add"
    // otherwise. This is also how a failed request returns its button.
    m_search.results()->setStateOf([this](const PublicUser& u) {
        if (m_addingIds.contains(u.id))
            return QStringLiteral("adding");
        if (m_addedIds.contains(u.id))
            return QStringLiteral("added");
        return QStringLiteral("add");
    });
}

void AddGroupMemberViewModel::add(const QString& userId) {
    // Both sets are checked, so a double tap sends a single request and someone already added is
    // not sent again.
    if (m_addingIds.contains(userId) || m_addedIds.contains(userId) || !m_chatService)
        return;
    const PublicUser* u = m_search.results()->user(userId);
    if (!u)
        return;
    // Marked before the coroutine starts, which gives the row its "adding" state at once.
    m_addingIds.insert(userId);
    m_search.results()->refreshStates();
    // Copied into the coroutine: the search may replace its results before the answer arrives.
    auto task = runAdd(*u);
    Q_UNUSED(task);
}

QCoro::Task<> AddGroupMemberViewModel::runAdd(PublicUser user) {
    QPointer<AddGroupMemberViewModel> self = this;
    auto request = m_chatService->addMember(m_chatId, user.id);
    const bool ok = co_await request;
    if (!self)
        co_return;
    // Removed whatever the outcome, so a failed user can be tried again.
    self->m_addingIds.remove(user.id);
    if (ok) {
        self->m_addedIds.insert(user.id);
        // openAddMembers() connects this to a reload of the member list.
        emit self->memberAdded(user.id);
    } else {
        // Kept until dismissError(); a later failure replaces the name, so the latest one is
        // shown.
        self->m_errorUserName = Bidi::isolate(user.displayName());
        emit self->errorUserNameChanged();
    }
    self->m_search.results()->refreshStates();
}

void AddGroupMemberViewModel::dismissError() {
    if (m_errorUserName.isEmpty())
        return;
    m_errorUserName.clear();
    emit errorUserNameChanged();
}

// ---- GroupMembersViewModel

GroupMembersViewModel::GroupMembersViewModel(QObject* parent) : QObject(parent) {
    NotificationCenter::defaultCenter().observe(NotificationName::chatMembersChanged, this,
                                                [this](const QVariantMap& info) {
        const QVariant id = info.value(QStringLiteral("chat_id"));
        // The payload is untyped, so the id must be a string and equal this chat's. The test for
        // an empty m_chatId stops a notification with an empty id from matching a screen that has
        // no chat yet.
        if (id.typeId() == QMetaType::QString && !m_chatId.isEmpty() && id.toString() == m_chatId)
            reload();
    });
    connect(&m_members, &MemberListModel::countChanged, this, &GroupMembersViewModel::membersChanged);
}

void GroupMembersViewModel::setChatService(ChatService* service) {
    if (service == m_chatService)
        return;
    // Detaches the previous service's chat list; connections that were not made yet are simply
    // ignored by disconnect().
    for (QMetaObject::Connection& c : m_chatsConnections)
        disconnect(c);
    m_chatService = service;
    if (service) {
        QAbstractItemModel* chats = service->chatsModel();
        // A change to any row counts as a change to this chat. That can emit more than needed, but
        // spares working out which row moved.
        const auto changed = [this] { emit chatChanged(); };
        m_chatsConnections[0] = connect(chats, &QAbstractItemModel::dataChanged, this, changed);
        m_chatsConnections[1] = connect(chats, &QAbstractItemModel::rowsInserted, this, changed);
        m_chatsConnections[2] = connect(chats, &QAbstractItemModel::rowsRemoved, this, changed);
        m_chatsConnections[3] = connect(chats, &QAbstractItemModel::modelReset, this, changed);
    }
    emit chatServiceChanged();
    // The title and avatar are read through the service, so they may differ at once, before the
    // new list signals anything.
    emit chatChanged();
}

void GroupMembersViewModel::setChatId(const QString& id) {
    if (id == m_chatId)
        return;
    m_chatId = id;
    emit chatIdChanged();
    // Tells bindings to read the title and avatar of the new chat. The members are not fetched
    // here; that takes a load().
    emit chatChanged();
}

void GroupMembersViewModel::setCurrentUserId(const QString& id) {
    if (id == m_currentUserId)
        return;
    m_currentUserId = id;
    m_members.setSelfId(id);
    emit currentUserIdChanged();
    // isAdmin() depends on who is signed in, so it can change although the list did not.
    emit membersChanged();
}

// Null without a service or when the chat is not in its list. Callers look it up anew instead of
// keeping the pointer, as the list can change between calls.
const ChatListItem* GroupMembersViewModel::chat() const {
    if (!m_chatService)
        return nullptr;
    for (const ChatListItem& c : m_chatService->chats())
        if (c.id == m_chatId)
            return &c;
    return nullptr;
}

// Answers from the loaded rows, so it is false until the members have arrived and the user is
// among them.
bool GroupMembersViewModel::isAdmin() const {
    if (m_currentUserId.isEmpty())
        return false;
    for (const ChatMember& m : m_members.rows())
        if (m.userId == m_currentUserId)
            return m.role == QLatin1String("admin");
    return false;
}

QString GroupMembersViewModel::groupName() const {
    const ChatListItem* c = chat();
    if (c && c->title)
        return *c->title;
    return qtTrId("group");
}

QString GroupMembersViewModel::groupTitle() const {
    const ChatListItem* c = chat();
    // User-written titles are isolated, so that right-to-left text does not disturb its
    // surroundings; the translated fallback is used as it is.
    return c && c->title ? Bidi::isolate(*c->title) : groupName();
}

QString GroupMembersViewModel::groupInitial() const { return Bidi::initial(groupName()); }

QString GroupMembersViewModel::groupAvatarUrl() const {
    const ChatListItem* c = chat();
    return c ? ContactText::avatarVariant(c->avatarUrl, QStringLiteral("/160.jpg")) : QString();
}

QSet<QString> GroupMembersViewModel::memberIds() const {
    QSet<QString> ids;
    for (const ChatMember& m : m_members.rows())
        ids.insert(m.userId);
    return ids;
}

void GroupMembersViewModel::applyMembers(const QList<ChatMember>& members) {
    QList<ChatMember> unique;
    QSet<QString> seen;
    // Keeps the first entry for a user id and the order of arrival: a, b, a becomes a, b.
    for (const ChatMember& m : members)
        if (!seen.contains(m.userId)) {
            seen.insert(m.userId);
            unique.push_back(m);
        }
    m_members.setRows(unique);
    // Keeps an open add sheet in step with people who joined or left meanwhile.
    if (m_addMemberSheet)
        m_addMemberSheet->setExistingIds(memberIds());
    // Sent even when the count is the same: a changed role can alter isAdmin() while countChanged
    // stays silent.
    emit membersChanged();
}

void GroupMembersViewModel::setLoading(bool loading) {
    if (loading == m_isLoading)
        return;
    m_isLoading = loading;
    emit isLoadingChanged();
}

void GroupMembersViewModel::setLoadFailed(bool failed) {
    if (failed == m_loadFailed)
        return;
    m_loadFailed = failed;
    emit loadFailedChanged();
}

// The visible fetch, which shows the loading state and can end in loadFailed. reload() refreshes
// quietly and leaves the rows on screen.
void GroupMembersViewModel::load() {
    if (!m_chatService || m_chatId.isEmpty())
        return;
    setLoadFailed(false);
    setLoading(true);
    // The number is raised before the request starts, which outdates those still running: with
    // loads 4 and 5 under way, only the answer to 5 is applied.
    auto task = runLoad(++m_loadGeneration, true);
    Q_UNUSED(task);
}

void GroupMembersViewModel::reload() {
    if (!m_chatService || m_chatId.isEmpty())
        return;
    auto task = runLoad(++m_loadGeneration, false);
    Q_UNUSED(task);
}

QCoro::Task<> GroupMembersViewModel::runLoad(quint64 generation, bool first) {
    QPointer<GroupMembersViewModel> self = this;
    auto request = m_chatService->loadMembers(m_chatId);
    const std::optional<QList<ChatMember>> members = co_await request;
    if (!self)
        co_return;
    // Only the newest load decides; an older answer is out of date.
    if (generation == self->m_loadGeneration) {
        if (members) {
            self->applyMembers(*members);
            self->setLoadFailed(false);
        } else if (self->m_isLoading) {
            self->setLoadFailed(true);
        }
        // Also ends the loading state of a load that this newer request replaced.
        self->setLoading(false);
    }
    // Emitted for outdated answers too, so a caller waiting on the operation hears back.
    emit self->operationFinished(first ? QStringLiteral("load") : QStringLiteral("reload"), members.has_value());
}

void GroupMembersViewModel::setRenameText(const QString& text) {
    if (text == m_renameText)
        return;
    m_renameText = text;
    emit renameTextChanged();
}

void GroupMembersViewModel::beginRename() {
    const ChatListItem* c = chat();
    setRenameText(c && c->title ? *c->title : QString());
}

void GroupMembersViewModel::confirmRename() {
    const QString title = m_renameText.trimmed();
    if (title.isEmpty() || !m_chatService)
        return;
    const ChatListItem* c = chat();
    // An unchanged title sends no request. A chat without a title differs from any text, so its
    // first name goes through.
    if (c && c->title == title)
        return;
    auto task = runRename(title);
    Q_UNUSED(task);
}

// Reports the result without changing the title here: groupName() reads it from the service's chat
// list.
QCoro::Task<> GroupMembersViewModel::runRename(QString title) {
    QPointer<GroupMembersViewModel> self = this;
    auto request = m_chatService->updateChat(m_chatId, title, std::nullopt);
    const bool ok = co_await request;
    if (self)
        emit self->operationFinished(QStringLiteral("rename"), ok);
}

void GroupMembersViewModel::setRole(const QString& userId, const QString& role) {
    if (!m_chatService)
        return;
    auto task = runMemberChange(userId, role);
    Q_UNUSED(task);
}

void GroupMembersViewModel::removeMember(const QString& userId) {
    if (!m_chatService)
        return;
    // No role means removal; see runMemberChange().
    auto task = runMemberChange(userId, std::nullopt);
    Q_UNUSED(task);
}

// Takes its arguments by value, since the callers' references may be gone when the coroutine
// resumes.
QCoro::Task<> GroupMembersViewModel::runMemberChange(QString userId, std::optional<QString> role) {
    QPointer<GroupMembersViewModel> self = this;
    bool ok = false;
    if (role) {
        auto request = m_chatService->setMemberRole(m_chatId, userId, *role);
        ok = co_await request;
    } else {
        auto request = m_chatService->removeMember(m_chatId, userId);
        ok = co_await request;
    }
    if (!self)
        co_return;
    // The list is fetched again instead of being edited here, so the rows show what the service
    // answers.
    if (ok)
        self->reload();
    emit self->operationFinished(role ? QStringLiteral("role") : QStringLiteral("remove"), ok);
}

void GroupMembersViewModel::leave() {
    if (m_isLeaving || !m_chatService)
        return;
    m_isLeaving = true;
    // A retry clears the earlier failure, and one leavingChanged covers both flags.
    m_leaveFailed = false;
    emit leavingChanged();
    auto task = runLeave();
    Q_UNUSED(task);
}

QCoro::Task<> GroupMembersViewModel::runLeave() {
    QPointer<GroupMembersViewModel> self = this;
    auto request = m_chatService->leaveChat(m_chatId);
    const bool ok = co_await request;
    if (!self)
        co_return;
    if (ok) {
        // m_isLeaving stays true after success, so a further leave() is refused while the screen
        // goes away.
        emit self->left();
        co_return;
    }
    self->m_isLeaving = false;
    self->m_leaveFailed = true;
    emit self->leavingChanged();
}

void GroupMembersViewModel::setUploading(bool uploading) {
    if (uploading == m_isUploadingPhoto)
        return;
    m_isUploadingPhoto = uploading;
    emit isUploadingPhotoChanged();
}

void GroupMembersViewModel::setPendingAvatar(const QUrl& url) {
    if (url == m_pendingAvatar)
        return;
    m_pendingAvatar = url;
    emit pendingAvatarChanged();
}

void GroupMembersViewModel::pickPicture(const QUrl& file) {
    // One upload at a time: a picture picked meanwhile is ignored.
    if (m_isUploadingPhoto || !m_chatService || !file.isLocalFile())
        return;
    std::optional<FilePick> pick = FilePick::take(QStringLiteral("groupPicture"), {file});
    if (!pick)
        return;
    setUploading(true);
    auto task = runUpload(std::move(*pick));
    Q_UNUSED(task);
}

QCoro::Task<> GroupMembersViewModel::runUpload(FilePick pick) {
    QPointer<GroupMembersViewModel> self = this;
    // Reading, decoding and scaling all happen on a pool thread.
    const QString path = pick.paths().value(0);
    // (Made before the co_await: GCC 12 destroys a lambda's captures twice
    // when the lambda is a temporary of the awaited expression.)
    QFuture<std::optional<QByteArray>> preparing = QtConcurrent::run([path] {
        const PickedPicture::Result picked = PickedPicture::readNow(path);
        // An unreadable or empty file gives nullopt, the same as a picture that cannot be decoded.
        return picked.ok() && !picked.bytes.isEmpty() ? GroupPicture::prepare(picked.bytes) : std::nullopt;
    });
    // Two layers: the outer optional is empty when the pick yields no result, the inner one when
    // the picture could not be prepared. value_or() below folds both into one empty case.
    const std::optional<std::optional<QByteArray>> read = co_await pick.read(std::move(preparing));
    if (!self)
        co_return;
    // Nothing to upload, or the lock came on while it was read: nothing is
    // shown or uploaded.
    const std::optional<QByteArray> jpeg = read.value_or(std::nullopt);
    // The service is tested again, as it may have gone while the file was read. This exit lowers
    // the busy flag, or no further picture could be picked.
    if (!jpeg || !m_chatService) {
        self->setUploading(false);
        co_return;
    }
    const QUrl file = pick.files().value(0);
    // Shows the picked file while the upload runs. It stays after a success; a failure takes it
    // back below.
    setPendingAvatar(file);
    auto request = m_chatService->uploadGroupAvatar(m_chatId, *jpeg);
    const std::optional<QString> url = co_await request;
    if (!self)
        co_return;
    if (!url)
        self->setPendingAvatar({});
    self->setUploading(false);
    emit self->operationFinished(QStringLiteral("upload"), url.has_value());
}

void GroupMembersViewModel::openAddMembers() {
    if (m_addMemberSheet)
        m_addMemberSheet->close();
    // The previous sheet stays alive (as a child) so that its additions still
    // refetch the members when they complete.
    m_addMemberSheet = new AddGroupMemberViewModel(m_chatService, m_chatId, this);
    // Done before the sheet is announced, so it knows the current members when it first appears.
    m_addMemberSheet->setExistingIds(memberIds());
    connect(m_addMemberSheet, &AddGroupMemberViewModel::memberAdded, this, [this] { reload(); });
    emit addMemberSheetChanged();
}

namespace GroupPicture {
std::optional<QByteArray> prepare(const QByteArray& bytes) {
    QBuffer input;
    input.setData(bytes);
    input.open(QIODevice::ReadOnly);
    QImageReader reader(&input);
    // Applies the orientation stored in the file, so width and height below are those of the
    // upright picture and the pixels written out are already turned.
    reader.setAutoTransform(true);
    // read() refuses pictures beyond QImageReader's allocation limit.
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    constexpr int kMaxSide = 800;
    // Shrinks the longer side to 800 and keeps the proportions: 4000x3000 becomes 800x600. Smaller
    // pictures are not enlarged.
    if (std::max(image.width(), image.height()) > kMaxSide)
        image = image.scaled(kMaxSide, kMaxSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // JPEG has no transparency, so the alpha channel is dropped before writing.
    if (image.hasAlphaChannel())
        image = image.convertToFormat(QImage::Format_RGB32);
    QByteArray out;
    QBuffer output(&out);
    output.open(QIODevice::WriteOnly);
    QImageWriter writer(&output, "jpeg");
    writer.setQuality(70);
    if (!writer.write(image))
        return std::nullopt;
    return out;
}
}  // namespace GroupPicture
