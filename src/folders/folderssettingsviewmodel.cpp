/*
 * Two view models over the chat service's folders: one lists them for the settings screen, the
 * other ticks the folders that hold one chat. Both follow the service's folder model and rebuild
 * their whole row list on every change, leaving the row model to work out the differences. Edits
 * go to the chat service. The settings rows change once the folder model reports the result, while
 * the picker keeps its own ticks and shows them at once.
 */
#include "folders/folderssettingsviewmodel.h"

#include <algorithm>
#include <functional>

#include "chat_service/chatservice.h"
#include "platform/bidi.h"
#include "platform/l10n.h"

namespace {
QString iconOf(const ChatFolder& f) { return f.icon.value_or(QString()); }
}  // namespace

// ---- settings list

FoldersSettingsViewModel::FoldersSettingsViewModel(QObject* parent) : QObject(parent) {}

void FoldersSettingsViewModel::setChatService(ChatService* service) {
    if (m_chat == service)
        return;
    // Without this the former service's folder model would go on calling publish() after the
    // switch.
    if (m_chat)
        m_chat->foldersModel()->disconnect(this);
    m_chat = service;
    if (m_chat)
        followRows(m_chat->foldersModel(), this, [this] { publish(); });
    publish();
    emit chatServiceChanged();
}

QString FoldersSettingsViewModel::folderSubtitle(const ChatFolder& folder) {
    QStringList parts;
    if (folder.includePrivate)
        parts << qtTrId("folder_include_private");
    if (folder.includeGroups)
        parts << qtTrId("folder_include_groups");
    // The two list sizes are simply added, so 2 included and 1 pinned give 3, and a chat in both
    // lists would count twice. A folder with neither switch nor chats gets an empty subtitle.
    const qsizetype n = folder.includedChatIds.size() + folder.pinnedChatIds.size();
    if (n >= 1)
        parts << QString::number(n) + QLatin1Char(' ') + qtTrId("chats");
    return parts.join(QStringLiteral(" \u00B7 "));
}

void FoldersSettingsViewModel::publish() {
    // Read before setRows(), because isEmpty() looks at the live row count; the signal goes out
    // only when the list passes between empty and filled. Without a service the rows are cleared.
    const bool wasEmpty = isEmpty();
    QList<QVariantMap> rows;
    if (m_chat)
        for (const ChatFolder& f : m_chat->folders())
            rows << QVariantMap{{QStringLiteral("id"), f.id},
                                {QStringLiteral("title"), Bidi::isolate(f.title)},
                                {QStringLiteral("icon"), iconOf(f)},
                                {QStringLiteral("subtitle"), folderSubtitle(f)}};
    m_rows.setRows(rows);
    if (wasEmpty != isEmpty())
        emit emptyChanged();
}

void FoldersSettingsViewModel::refresh() {
    if (!m_chat)
        return;
    runRefresh();
}

QCoro::Task<> FoldersSettingsViewModel::runRefresh() {
    // The view model may be destroyed while the fetch is awaited, so no member may be touched
    // after the wait until this pointer has been checked.
    QPointer<FoldersSettingsViewModel> self(this);
    m_refreshing = true;
    emit refreshingChanged();
    auto fetch = m_chat->fetchFolders();
    co_await fetch;
    if (!self)
        co_return;
    m_refreshing = false;
    emit refreshingChanged();
    // A language change since shows in the subtitles too.
    publish();
}

// Splits the ids into taken and remaining ones, then puts the taken ones back as one block in
// their list order, whatever the order of `from`. Indexes out of range and duplicates are ignored.
// With A B C D, from 0 and to 3, the rest is B C D, one taken row stood before the destination, so
// A goes in at 2: B C A D.
QStringList FoldersSettingsViewModel::moved(const QStringList& ids, const QList<int>& from, int to) {
    QList<int> sources;
    for (int i : from)
        if (i >= 0 && i < ids.size() && !sources.contains(i))
            sources << i;
    std::sort(sources.begin(), sources.end());
    QStringList taken;
    QStringList rest;
    int before = 0;
    for (int i = 0; i < ids.size(); ++i) {
        if (sources.contains(i)) {
            taken << ids.at(i);
            if (i < to)
                ++before;
        } else {
            rest << ids.at(i);
        }
    }
    // `to` counts the rows before the move, so the taken rows above it are subtracted to get a
    // position in `rest`. The clamp turns a destination past either end into the first or last
    // place.
    const int at = std::clamp(to - before, 0, int(rest.size()));
    for (int i = 0; i < taken.size(); ++i)
        rest.insert(at + i, taken.at(i));
    return rest;
}

void FoldersSettingsViewModel::move(const QList<int>& from, int to) {
    if (!m_chat)
        return;
    QStringList ids;
    for (const ChatFolder& f : m_chat->folders())
        ids << f.id;
    const QStringList order = moved(ids, from, to);
    // Dropping a row where it already stands sends nothing: row 1 moved to offset 1 or 2 gives the
    // same order.
    if (order == ids)
        return;
    m_chat->reorderFolders(order);
}

void FoldersSettingsViewModel::deleteRows(const QList<int>& offsets) {
    if (!m_chat)
        return;
    // Offsets become ids before the first deletion, since each folder that goes shifts the
    // positions of those after it. Offsets out of range and repeated ones are skipped.
    QList<int> sorted = offsets;
    std::sort(sorted.begin(), sorted.end());
    QStringList ids;
    for (int i : sorted)
        if (i >= 0 && i < m_chat->folders().size() && !ids.contains(m_chat->folders().at(i).id))
            ids << m_chat->folders().at(i).id;
    if (!ids.isEmpty())
        runDeletes(ids);
}

// The ids are taken by value so that the coroutine owns them; the caller's list is gone once the
// first wait suspends.
QCoro::Task<> FoldersSettingsViewModel::runDeletes(QStringList ids) {
    // Not tied to the screen: every deletion is attempted, one after another.
    QPointer<ChatService> chat = m_chat;
    for (const QString& id : ids) {
        // The service can be destroyed during a wait; the remaining ids are then dropped.
        if (!chat)
            co_return;
        auto request = chat->deleteFolder(id);
        co_await request;
    }
}

// ---- folder picker sheet

FolderPickerSheetModel::FolderPickerSheetModel(QObject* parent) : QObject(parent) {}

void FolderPickerSheetModel::setChatService(ChatService* service) {
    if (m_chat == service)
        return;
    if (m_chat)
        m_chat->foldersModel()->disconnect(this);
    m_chat = service;
    if (m_chat)
        followRows(m_chat->foldersModel(), this, [this] { publish(); });
    publish();
    emit chatServiceChanged();
}

void FolderPickerSheetModel::setChatId(const QString& id) {
    if (id == m_chatId)
        return;
    m_chatId = id;
    publish();
    emit chatIdChanged();
}

// Overwrites the stored tick of each current folder, so the outcome of earlier toggles gives way
// to the folders' own lists.
void FolderPickerSheetModel::seed() {
    if (m_chat)
        for (const ChatFolder& f : m_chat->folders())
            m_checked.insert(f.id, f.includedChatIds.contains(m_chatId));
    publish();
}

// A stored tick wins over the folder's included list, so a folder change reported meanwhile does
// not alter it. The list decides only for folders without a stored tick, such as one added after
// seed().
bool FolderPickerSheetModel::isTicked(const QString& folderId) const {
    if (m_checked.contains(folderId))
        return m_checked.value(folderId);
    if (m_chat)
        for (const ChatFolder& f : m_chat->folders())
            if (f.id == folderId)
                return f.includedChatIds.contains(m_chatId);
    return false;
}

void FolderPickerSheetModel::toggle(const QString& folderId) {
    if (!m_chat)
        return;
    // Stored before publish(), which reads the ticks back through isTicked().
    m_checked.insert(folderId, !isTicked(folderId));
    ++m_lightImpacts;
    publish();
    // The result is not shown: the tick keeps its new state.
    m_chat->toggleChatInFolder(m_chatId, folderId);
}

void FolderPickerSheetModel::publish() {
    const bool wasEmpty = isEmpty();
    QList<QVariantMap> rows;
    if (m_chat)
        for (const ChatFolder& f : m_chat->folders())
            rows << QVariantMap{{QStringLiteral("id"), f.id},
                                {QStringLiteral("title"), Bidi::isolate(f.title)},
                                {QStringLiteral("icon"), iconOf(f)},
                                {QStringLiteral("ticked"), isTicked(f.id)}};
    m_rows.setRows(rows);
    if (wasEmpty != isEmpty())
        emit emptyChanged();
}
