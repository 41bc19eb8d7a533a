/*
 * Holds the editable fields of a chat folder and creates, updates or deletes the folder through
 * the chat service. setFolder() or setFolderId() chooses the folder and hydrate() copies it into
 * the fields once; setters and picker results then change the fields and report through changed().
 * save() packs them with input() and runs a coroutine that ends in closed() or the failed state.
 * The busy flag blocks a second save, and a generation number lets cancel() disown a pending
 * answer.
 */
#include "folders/foldereditorviewmodel.h"

#include <QHash>

#include "chat_service/chatservice.h"
#include "folders/foldertext.h"
#include "platform/bidi.h"
#include "platform/l10n.h"

namespace {
// Keeps the first occurrence of each id and the order: [a, b, a] becomes [a, b].
QStringList unique(const QStringList& ids) {
    QStringList out;
    for (const QString& id : ids)
        if (!out.contains(id))
            out << id;
    return out;
}
}  // namespace

FolderEditorViewModel::FolderEditorViewModel(QObject* parent) : QObject(parent) {}

void FolderEditorViewModel::setChatService(ChatService* service) {
    if (m_chat == service)
        return;
    if (m_chat)
        m_chat->chatsModel()->disconnect(this);
    m_chat = service;
    // Rows follow the chat list (names, chats loaded later).
    if (m_chat)
        followRows(m_chat->chatsModel(), this, [this] { refreshRows(); });
    refreshRows();
    emit chatServiceChanged();
}

// Looks the id up once, in the folders the service holds now, so the service must be set
// beforehand. An unknown or empty id leaves no folder, and save() then creates one.
void FolderEditorViewModel::setFolderId(const QString& id) {
    if (id.isEmpty()) {
        setFolder(std::nullopt);
        return;
    }
    if (m_chat)
        for (const ChatFolder& f : m_chat->folders())
            if (f.id == id) {
                setFolder(f);
                return;
            }
    setFolder(std::nullopt);
}

// Changes only which folder is edited. The fields are filled by hydrate(), so the folder has to be
// set before its first call.
void FolderEditorViewModel::setFolder(const std::optional<ChatFolder>& folder) {
    m_folder = folder;
    emit folderChanged();
}

// Comes after each change that can affect the fields or canSave(). The last value is remembered so
// that canSaveChanged() goes out only when the answer flips, not on each typed letter.
void FolderEditorViewModel::changed() {
    emit fieldsChanged();
    const bool now = canSave();
    if (now != m_lastCanSave) {
        m_lastCanSave = now;
        emit canSaveChanged();
    }
}

// Generates the setters of the five filter flags. An unchanged value returns early, so a two-way
// binding does not keep signalling.
#define FOLDER_SETTER(Name, member)                  \
    void FolderEditorViewModel::Name(bool on) {       \
        if (member == on)                             \
            return;                                   \
        member = on;                                  \
        changed();                                    \
    }
FOLDER_SETTER(setIncludePrivate, m_includePrivate)
FOLDER_SETTER(setIncludeGroups, m_includeGroups)
FOLDER_SETTER(setExcludeMuted, m_excludeMuted)
FOLDER_SETTER(setExcludeRead, m_excludeRead)
FOLDER_SETTER(setExcludeArchived, m_excludeArchived)
#undef FOLDER_SETTER

void FolderEditorViewModel::setTitle(const QString& title) {
    if (title == m_title)
        return;
    m_title = title;
    changed();
}

void FolderEditorViewModel::setIcon(const QString& icon) {
    if (icon == m_icon)
        return;
    m_icon = icon;
    changed();
}

// Counts what a reader sees as characters, after trimming, so an emoji made of several code points
// counts once and a title of blanks counts as 0 and is refused. input() trims the same way, so the
// title checked is the title sent.
bool FolderEditorViewModel::titleAcceptable(const QString& title) {
    const int n = FolderText::graphemeCount(FolderText::trimBlanks(title));
    return n >= 1 && n <= kMaxTitleLength;
}

bool FolderEditorViewModel::canSave() const { return titleAcceptable(m_title) && !m_busy; }

void FolderEditorViewModel::setBusy(bool busy) {
    if (busy == m_busy)
        return;
    m_busy = busy;
    emit busyChanged();
    // canSave() depends on the busy flag, so its signal has to follow here; the failed flag has no
    // such effect.
    changed();
}

void FolderEditorViewModel::setFailed(bool failed) {
    if (failed == m_failed)
        return;
    m_failed = failed;
    emit failedChanged();
}

void FolderEditorViewModel::hydrate() {
    // Runs once per editor. A later call would overwrite what the user has changed since.
    if (m_hydrated)
        return;
    m_hydrated = true;
    if (!m_folder) {
        refreshRows();
        return;
    }
    m_title = m_folder->title;
    // A folder without an icon is edited as an empty string; input() turns that back into the
    // right request.
    m_icon = m_folder->icon.value_or(QString());
    m_includePrivate = m_folder->includePrivate;
    m_includeGroups = m_folder->includeGroups;
    m_excludeMuted = m_folder->excludeMuted;
    m_excludeRead = m_folder->excludeRead;
    m_excludeArchived = m_folder->excludeArchived;
    m_includedIds = unique(m_folder->includedChatIds);
    m_excludedIds = unique(m_folder->excludedChatIds);
    m_pinnedIds = m_folder->pinnedChatIds;
    refreshRows();
    changed();
}

QString FolderEditorViewModel::pickerTitle(int kind) const {
    switch (kind) {
    case Included: return qtTrId("folder_included");
    case Excluded: return qtTrId("folder_excluded");
    default: return qtTrId("folder_pinned");
    }
}

QStringList FolderEditorViewModel::currentIds(int kind) const {
    switch (kind) {
    case Included: return m_includedIds;
    case Excluded: return m_excludedIds;
    default: return m_pinnedIds;
    }
}

// Excluding a chat rules out including or pinning it, and the reverse, whereas a chat may be both
// included and pinned.
QStringList FolderEditorViewModel::disabledIds(int kind) const {
    if (kind == Excluded)
        return unique(m_includedIds + m_pinnedIds);
    return m_excludedIds;
}

// The result replaces the whole list of that kind, so ids missing from it are dropped.
void FolderEditorViewModel::applyPicker(int kind, const QStringList& result) {
    const QStringList picked = unique(result);
    if (kind == Included) {
        m_includedIds = picked;
    } else if (kind == Excluded) {
        m_excludedIds = picked;
    } else {
        // The pinned chats that stay keep their order; the new ones follow
        // in the order of the chat list.
        QStringList pinned;
        // With pinned [b, a], a result of [a, c, d, b] and a chat list running d, a, c, b, this
        // loop keeps [b, a], the next adds d and c, and the list ends as [b, a, d, c].
        for (const QString& id : m_pinnedIds)
            if (picked.contains(id) && !pinned.contains(id))
                pinned << id;
        QStringList added;
        if (m_chat)
            for (const ChatListItem& c : m_chat->chats())
                if (picked.contains(c.id) && !pinned.contains(c.id) && !added.contains(c.id))
                    added << c.id;
        // Picked ids that the chat list does not hold would otherwise be lost; they go last, in
        // the order picked.
        for (const QString& id : picked)
            if (!pinned.contains(id) && !added.contains(id))
                added << id;
        m_pinnedIds = pinned + added;
    }
    refreshRows();
    changed();
}

void FolderEditorViewModel::removeId(const QString& id, int kind) {
    if (kind == Included)
        m_includedIds.removeAll(id);
    else if (kind == Excluded)
        m_excludedIds.removeAll(id);
    else
        m_pinnedIds.removeAll(id);
    refreshRows();
    changed();
}

// Returns the chats in the order of the ids, not of the chat list. Ids without a loaded chat are
// left out of the result but stay in the stored lists, so saving keeps them and their rows appear
// once the chat list has them.
QList<ChatListItem> FolderEditorViewModel::chatsForIds(const QStringList& ids) const {
    QList<ChatListItem> out;
    if (!m_chat)
        return out;
    // Maps each id to its first position, so the list is walked once rather than once per id.
    QHash<QString, qsizetype> index;
    const QList<ChatListItem>& chats = m_chat->chats();
    for (qsizetype i = 0; i < chats.size(); ++i)
        if (!index.contains(chats.at(i).id))
            index.insert(chats.at(i).id, i);
    for (const QString& id : ids)
        if (index.contains(id))
            out << chats.at(index.value(id));
    return out;
}

void FolderEditorViewModel::refreshRows() {
    const QString me = m_chat ? m_chat->currentUserId().value_or(QString()) : QString();
    auto rowsOf = [this, &me](const QStringList& ids) {
        QList<QVariantMap> rows;
        for (const ChatListItem& c : chatsForIds(ids))
            rows << QVariantMap{{QStringLiteral("id"), c.id}, {QStringLiteral("name"), Bidi::isolate(c.displayName(me))}};
        return rows;
    };
    m_includedRows.setRows(rowsOf(m_includedIds));
    m_pinnedRows.setRows(rowsOf(m_pinnedIds));
    m_excludedRows.setRows(rowsOf(m_excludedIds));
}

ChatFolderInput FolderEditorViewModel::input() const {
    ChatFolderInput in;
    in.title = FolderText::trimBlanks(m_title);
    // Three cases: an icon that is not blank is sent as typed; a blank one sends an empty string
    // if the folder had an icon; otherwise the field is not set at all.
    if (!FolderText::trimBlanks(m_icon).isEmpty())
        in.icon = m_icon;
    else if (m_folder && m_folder->icon && !m_folder->icon->isEmpty())
        in.icon = QString();  // clears the icon the folder had
    // An existing folder keeps its place; a new one gives no position.
    if (m_folder)
        in.position = m_folder->position;
    in.includePrivate = m_includePrivate;
    in.includeGroups = m_includeGroups;
    in.excludeMuted = m_excludeMuted;
    in.excludeRead = m_excludeRead;
    in.excludeArchived = m_excludeArchived;
    in.includedChatIds = m_includedIds;
    in.excludedChatIds = m_excludedIds;
    in.pinnedChatIds = m_pinnedIds;
    return in;
}

void FolderEditorViewModel::save() {
    if (!canSave() || !m_chat)
        return;
    setFailed(false);
    // Set before the coroutine starts, because a QCoro task runs at once: if it finished without
    // waiting, a later setBusy(true) would leave the editor busy for good.
    setBusy(true);
    runSave(input(), m_folder ? std::optional<QString>(m_folder->id) : std::nullopt, m_generation);
}

// Input and id are copies, so edits made while the request runs do not change what is saved.
QCoro::Task<> FolderEditorViewModel::runSave(ChatFolderInput in, std::optional<QString> folderId, quint64 generation) {
    // The editor may be destroyed during the wait, so after it members are reached only through
    // this pointer.
    QPointer<FolderEditorViewModel> self(this);
    QPointer<ChatService> chat = m_chat;
    bool ok = false;
    if (folderId) {
        auto request = chat->updateFolder(*folderId, in);
        ok = (co_await request).has_value();
    } else {
        auto request = chat->createFolder(in);
        ok = (co_await request).has_value();
    }
    // A null pointer means the editor is gone. A different generation means it was cancelled: a
    // save begun at 0 finds 1 after cancel() and leaves the busy and failed flags alone.
    if (!self || self->m_generation != generation)
        co_return;
    self->setBusy(false);
    if (ok)
        emit self->closed();
    else
        self->setFailed(true);
}

void FolderEditorViewModel::deleteFolder() {
    // Only a folder that exists can be deleted; for a new one this does nothing.
    if (!m_folder || !m_chat)
        return;
    setFailed(false);
    setBusy(true);
    runDelete(m_folder->id, m_generation);
}

// Ends like runSave(): the same two tests after the wait, then closed() on success or the failed
// flag, with the editor left open.
QCoro::Task<> FolderEditorViewModel::runDelete(QString folderId, quint64 generation) {
    QPointer<FolderEditorViewModel> self(this);
    auto request = m_chat->deleteFolder(folderId);
    const bool ok = co_await request;
    if (!self || self->m_generation != generation)
        co_return;
    self->setBusy(false);
    if (ok)
        emit self->closed();
    else
        self->setFailed(true);
}

void FolderEditorViewModel::cancel() {
    // A request under way goes on; its answer no longer concerns this editor.
    ++m_generation;
    setBusy(false);
    emit closed();
}
