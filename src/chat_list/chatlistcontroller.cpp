/*
 * Feeds a Qt list view with an optional archive row, the chats, and people under a header.
 * applyState takes the new lists, matches them with the old ones by id, and applyRows turns the
 * difference into row removals, insertions and moves, so the model is not reset. While those steps
 * run, m_rows still follows the old order and m_rowPlace leads from each row to its place in the
 * new lists, which data() relies on. Setters redraw the roles they affect; taps and chosen actions
 * leave as signals for the owner.
 */
#include "chat_list/chatlistcontroller.h"

#include <QUrl>
#include <algorithm>
#include <limits>

#include "chat_model/contactnames.h"
#include "platform/bidi.h"
#include "platform/iso8601.h"
#include "platform/l10n.h"
#include "platform/timeformat.h"

namespace {
const QString kArchiveKey = QStringLiteral("archive");
const QString kChatKey = QStringLiteral("chat");
const QString kHeaderKey = QStringLiteral("peopleHeader");
const QString kPersonKey = QStringLiteral("person");

// Indices of a longest strictly increasing run of `values` (patience sort).
QList<qsizetype> longestIncreasing(const QList<qsizetype>& values) {
    // For the values 2, 0, 1 the 0 replaces the 2 as the best end of a run of one, then 1 extends
    // it, so the result is the indices 1 and 2. The work is O(n log n) at worst and linear when
    // the values already rise.
    QList<qsizetype> tails;  // tails[k]: index into values ending a run of length k+1
    QList<qsizetype> previous(values.size(), -1);
    for (qsizetype i = 0; i < values.size(); ++i) {
        // Runs mostly grow at their end: try that before the search.
        auto it = !tails.isEmpty() && values[tails.last()] < values[i]
                      ? tails.end()
                      : std::lower_bound(tails.begin(), tails.end(), values[i],
                                         [&](qsizetype index, qsizetype v) { return values[index] < v; });
        // k is the length of the longest run that values[i] can extend, so the run ending at i has
        // k + 1 entries. The link to tails[k - 1] must be saved now, because a later value may
        // replace that tail.
        const qsizetype k = it - tails.begin();
        if (k > 0)
            previous[i] = tails[k - 1];
        if (it == tails.end())
            tails.append(i);
        else
            *it = i;
    }
    QList<qsizetype> run(tails.size());
    // The links lead backwards from the end of the longest run, so it is filled from its last
    // slot. Without values i starts at -1 and the loop does not run.
    for (qsizetype i = tails.isEmpty() ? -1 : tails.last(), k = tails.size() - 1; i >= 0; i = previous[i], --k)
        run[k] = i;
    return run;
}

// Texts that share their characters are equal without reading them; lists
// applied again mostly hold the same texts.
inline bool sameText(const QString& a, const QString& b) {
    return (a.constData() == b.constData() && a.size() == b.size()) || a == b;
}
inline bool sameText(const std::optional<QString>& a, const std::optional<QString>& b) {
    // Two missing texts are equal, but a missing text and an empty one are not. Rows depend on
    // that: HasPreviewRole asks whether the preview exists, not whether it has characters.
    return a.has_value() == b.has_value() && (!a || sameText(*a, *b));
}

bool samePeer(const std::optional<OtherUser>& a, const std::optional<OtherUser>& b) {
    if (a.has_value() != b.has_value())
        return false;
    // When the presence flags agree and a is missing, b is missing too, so the dereferences are
    // reached with both values present. The cheap fields come before the texts.
    return !a || (a->isOnline == b->isOnline && a->lastReadId == b->lastReadId &&
                  a->lastDeliveredId == b->lastDeliveredId && sameText(a->id, b->id) &&
                  sameText(a->username, b->username) && sameText(a->firstName, b->firstName) &&
                  sameText(a->lastName, b->lastName) && sameText(a->avatarUrl, b->avatarUrl) &&
                  sameText(a->lastSeenAt, b->lastSeenAt) && sameText(a->lastSeenApprox, b->lastSeenApprox));
}

// Whether a shown chat row may keep what it shows: it looks the same, and the
// fields a row reads besides (its type, creation time, pinned messages) are
// the same too.
bool sameRowData(const ChatListItem& a, const ChatListItem& b) {
    return &a == &b || (ChatListController::chatDisplayEqual(a, b) && sameText(a.type, b.type) &&
                        a.pinnedMessageId == b.pinnedMessageId && a.myPinnedMessageId == b.myPinnedMessageId &&
                        sameText(a.createdAt, b.createdAt));
}

bool sameUserLook(const PublicUser& a, const PublicUser& b) {
    // The id is left out because the users compared here were already matched by id. A new field
    // read by userData has to be added here, or its change would not redraw the row.
    return a.isOnline == b.isOnline && sameText(a.username, b.username) && sameText(a.firstName, b.firstName) &&
           sameText(a.lastName, b.lastName) && sameText(a.avatarUrl, b.avatarUrl);
}

// Each id's place in a list without repeats.
template <typename T>
void indexIds(const QList<T>& items, QHash<QString, qsizetype>& index) {
    // A repeated id would end up with its last place, while matchItems keeps the first, so the
    // list passed in must already be free of repeats.
    index.clear();
    index.reserve(items.size());
    for (qsizetype i = 0; i < items.size(); ++i)
        index.insert(items[i].id, i);
}

// Finds ids in a list without repeats: at a guessed place first, then by a
// scan, and once the scans have cost about as much as an index, through an
// index by id (the given one when it is ready).
template <typename T>
class PlaceFinder {
public:
    // The budget is shared by all searches of one finder. With 100 items it is 864 comparisons:
    // eight ids that are missing use up 800, and the ninth search stops after 64 and builds the
    // index. The list, index and flag are held by reference and must outlive the finder.
    PlaceFinder(const QList<T>& items, QHash<QString, qsizetype>& index, bool& indexReady)
        : m_items(items), m_index(index), m_indexReady(indexReady), m_scanBudget(8 * items.size() + 64) {}

    // The place of `id`, or -1.
    qsizetype find(const QString& id, qsizetype guess) {
        // A right guess costs one comparison and no budget, so lists in unchanged order are
        // matched in linear time without hashing.
        if (guess >= 0 && guess < m_items.size() && sameText(m_items[guess].id, id))
            return guess;
        if (!m_indexReady) {
            qsizetype i = 0;
            for (; i < m_items.size() && m_scanBudget > 0; ++i, --m_scanBudget) {
                if (sameText(m_items[i].id, id))
                    return i;
            }
            // Reaching the end proves that the id is missing, even if the budget ran out on the
            // last item. Stopping earlier proves nothing, so the index has to decide.
            if (i == m_items.size())
                return -1;
            indexIds(m_items, m_index);
            m_indexReady = true;
        }
        const auto it = m_index.constFind(id);
        return it == m_index.constEnd() ? -1 : *it;
    }

private:
    const QList<T>& m_items;
    QHash<QString, qsizetype>& m_index;
    bool& m_indexReady;
    qsizetype m_scanBudget;
};

// Walks the new items in order, drops the repeats of an id (the first wins)
// and matches each kept item with the old list: `matched(oldPlace, newPlace,
// item)` for every kept item that was there before. An item mostly follows
// the one that followed its predecessor before, so a search is needed only
// where the order changed. Returns the kept items, sharing `items` when
// nothing repeated.
template <typename T, typename Matched>
QList<T> matchItems(const QList<T>& old, QHash<QString, qsizetype>& oldIndex, bool& oldIndexReady,
                    const QList<T>& items, Matched matched) {
    // With the old list A, B, C and the new items B, A, B, D, matched gets (1, 0) for B and (0, 1)
    // for A. The second B is a repeat, D is fresh, and the result is B, A, D.
    PlaceFinder<T> finder(old, oldIndex, oldIndexReady);
    QList<bool> taken(old.size(), false);
    QSet<QString> fresh;  // kept ids that are not in the old list
    QList<qsizetype> repeats;
    qsizetype guess = 0;
    for (qsizetype i = 0; i < items.size(); ++i) {
        const QString& id = items[i].id;
        const qsizetype from = finder.find(id, guess);
        if (from >= 0) {
            // An old place can be claimed once. This catches repeats of ids that were there
            // before, while `fresh` catches repeats among the new ones. The guess is left as it
            // was, since a dropped item says nothing about what follows.
            if (taken[from]) {
                repeats.append(i);
                continue;
            }
            taken[from] = true;
            // Each repeat so far will be missing from the kept list, so the new place is i less
            // their number. It is final at this point because later repeats cannot shift it.
            matched(from, i - repeats.size(), items[i]);
            guess = from + 1;
        } else {
            // An insertion that leaves the size unchanged means the id was already there, which
            // saves a separate lookup.
            const qsizetype before = fresh.size();
            fresh.insert(id);
            if (fresh.size() == before)
                repeats.append(i);
        }
    }
    if (repeats.isEmpty())
        return items;
    QList<T> kept;
    kept.reserve(items.size() - repeats.size());
    // The repeats were collected in rising order, so one cursor moving along with i is enough to
    // skip them.
    for (qsizetype i = 0, r = 0; i < items.size(); ++i) {
        if (r < repeats.size() && repeats[r] == i)
            ++r;
        else
            kept.append(items[i]);
    }
    return kept;
}
}  // namespace

ChatListSection ChatListRow::section() const {
    switch (kind) {
    case Kind::Archive: return ChatListSection::Archive;
    case Kind::Chat: return ChatListSection::Chats;
    case Kind::PeopleHeader:
    case Kind::Person: return ChatListSection::People;
    }
    // Reached only if kind holds a value outside the enum; the switch has no default, so compilers
    // can warn when a new kind is not handled.
    return ChatListSection::Chats;
}

size_t qHash(const ChatListRow& row, size_t seed) noexcept {
    // The kind is hashed along with the id because the archive row and the people header both have
    // an empty id.
    return qHashMulti(seed, int(row.kind), row.id);
}

namespace ChatRowFormat {
QString time(const std::optional<QString>& lastMessageAt, const QDateTime& now) {
    if (!lastMessageAt)
        return {};
    // A missing time and one that cannot be parsed both give an empty text, so the row shows no
    // time instead of a wrong one.
    const std::optional<QDateTime> at = Iso8601::parse(*lastMessageAt);
    if (!at)
        return {};
    return TimeFormat::clockOrDay(*at, now);
}

QString avatarVariant(const std::optional<QString>& url) {
    if (!url || url->isEmpty())
        return {};
    // The size is added as a last path segment, so the stored address is expected without a
    // trailing slash or a query. What comes out must be a full address: a bare path has no scheme
    // or host and gives an empty text.
    const QString text = *url + QStringLiteral("/80.jpg");
    const QUrl parsed(text, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.scheme().isEmpty() || parsed.host().isEmpty())
        return {};
    return text;
}
}  // namespace ChatRowFormat

// The rows hold ids and no texts, so after a change of language or contact names it is enough to
// have the view read the roles again. Passing `this` as the context ends both connections when the
// controller is destroyed.
ChatListController::ChatListController(QObject* parent) : QAbstractListModel(parent) {
    // Titles such as the saved-messages chat's are texts of the language.
    connect(&L10n::shared(), &L10n::languageChanged, this, [this] { redrawRows({TitleRole, InitialRole}); });
    // So is a contact's own name, for that user's private chat.
    connect(ContactNames::notifier(), &ContactNamesNotifier::changed, this,
            [this] { redrawRows({TitleRole, InitialRole}); });
}

// Neither the id nor the type is compared, so two different chats can count as equal. Callers must
// have matched the ids first, and sameRowData adds the type and the other fields.
bool ChatListController::chatDisplayEqual(const ChatListItem& a, const ChatListItem& b) {
    // The numbers first: they change most and cost least.
    return a.messageSeq == b.messageSeq && a.unreadCount == b.unreadCount && a.lastReadId == b.lastReadId &&
           sameText(a.lastMessageAt, b.lastMessageAt) && sameText(a.lastMessagePreview, b.lastMessagePreview) &&
           sameText(a.lastMessageSenderName, b.lastMessageSenderName) && sameText(a.mutedUntil, b.mutedUntil) &&
           sameText(a.pinnedAt, b.pinnedAt) && sameText(a.archivedAt, b.archivedAt) && sameText(a.title, b.title) &&
           sameText(a.avatarUrl, b.avatarUrl) && samePeer(a.otherUser, b.otherUser);
}

void ChatListController::applyState(const QList<ChatListItem>& chats, const QList<PublicUser>& users,
                                    int archivedUnread, bool showArchive) {
    // 1. The archive row: a change of its presence closes it and is not animated.
    const bool hadArchive = m_showArchive;
    // Presence is compared before m_showArchive is overwritten. The old value also stays in
    // hadArchive, because the places of the old rows depend on it.
    const bool presenceChanged = showArchive != m_showArchive;
    m_showArchive = showArchive;
    if (presenceChanged)
        m_archiveOpen = false;
    const bool archiveChanged = presenceChanged || archivedUnread != m_archivedUnread;
    m_archivedUnread = archivedUnread;

    // 2. Chats and people without repeats (the first of an id wins), each
    // matched with its old row: `at` gets each current row's new place (the
    // current rows are the old lists' rows), `changed` the rows whose data
    // changed.
    const QList<ChatListItem> oldChats = std::exchange(m_orderedChats, {});
    // The exchange leaves m_chatIndex empty and not ready, so chat() cannot answer from the old
    // order. If the old index had been built, it serves the matching below.
    QHash<QString, qsizetype> oldChatIndex = std::exchange(m_chatIndex, {});
    bool oldChatIndexReady = std::exchange(m_chatIndexReady, false);
    const QList<PublicUser> oldUsers = std::exchange(m_orderedUsers, {});
    QHash<QString, qsizetype> oldUserIndex;
    bool oldUserIndexReady = false;

    const qsizetype oldChatsFrom = hadArchive ? 1 : 0;
    const qsizetype oldHeaderAt = oldChatsFrom + oldChats.size();
    const qsizetype chatsFrom = m_showArchive ? 1 : 0;
    // The layout that all place arithmetic rests on is the archive row if shown, the chats, then
    // one header and the people if there are any. An archive row, 3 chats and 2 people make 1 + 3
    // + 1 + 2 = 7 rows.
    Q_ASSERT(m_rows.size() == oldHeaderAt + (oldUsers.isEmpty() ? 0 : 1 + oldUsers.size()));
    // Indexed by current row. A row still at -1 after the matching has no place in the new lists
    // and is removed by applyRows.
    QList<qsizetype> at(m_rows.size(), -1);
    qsizetype* const place = at.data();
    QList<qsizetype> changed;  // new places
    if (hadArchive && m_showArchive)
        at[0] = 0;
    if (archiveChanged && m_showArchive)
        changed.append(0);
    const auto chatMatched = [&](qsizetype from, qsizetype to, const ChatListItem& chat) {
        // Places in the lists become places in the table by adding the rows above them. With the
        // archive shown before and after, the chat at old place 2 and new place 0 sets place[3] to
        // 1.
        place[oldChatsFrom + from] = chatsFrom + to;
        if (!sameRowData(oldChats[from], chat))
            changed.append(chatsFrom + to);
    };
    m_orderedChats = matchItems(oldChats, oldChatIndex, oldChatIndexReady, chats, chatMatched);
    // The header's place depends on how many chats were kept, so the chats must be matched before
    // the people.
    const qsizetype headerAt = chatsFrom + m_orderedChats.size();
    const auto userMatched = [&](qsizetype from, qsizetype to, const PublicUser& user) {
        place[oldHeaderAt + 1 + from] = headerAt + 1 + to;
        if (!sameUserLook(oldUsers[from], user))
            changed.append(headerAt + 1 + to);
    };
    m_orderedUsers = matchItems(oldUsers, oldUserIndex, oldUserIndexReady, users, userMatched);
    // The header row survives only if there were people before and there still are. Otherwise it
    // is removed or inserted along with them.
    if (!oldUsers.isEmpty() && !m_orderedUsers.isEmpty())
        at[oldHeaderAt] = headerAt;
    const qsizetype newCount = headerAt + (m_orderedUsers.isEmpty() ? 0 : 1 + m_orderedUsers.size());

    // Updates count as animated once settle() has run at least once and while the archive row
    // neither appears nor vanishes.
    m_lastApplyAnimated = !presenceChanged && m_settledFor.has_value();
    const qsizetype before = m_rows.size();
    m_rowPlace = std::move(at);
    // The rows have to be in their new order first, since `changed` holds new places. Sent
    // earlier, dataChanged would point at the wrong rows.
    applyRows(newCount);
    for (const qsizetype row : std::as_const(changed)) {
        const QModelIndex idx = index(int(row));
        emit dataChanged(idx, idx);
    }
    // Chats are compared apart from the total: if one chat leaves and one more person arrives, the
    // row count is the same although the number of chats is not.
    if (before != m_rows.size() || oldChats.size() != m_orderedChats.size())
        emit countChanged();
    if (archiveChanged)
        emit archiveStateChanged();
}

ChatListRow ChatListController::rowAt(qsizetype place) const {
    // Reads the new lists, so `place` is a place in the new order and must be below the new row
    // count. With the archive, 2 chats and 1 person, place 3 is the header and place 4 is user 4 -
    // 1 - 2 - 1 = 0.
    if (m_showArchive && place == 0)
        return {ChatListRow::Kind::Archive, {}};
    const qsizetype chat = place - (m_showArchive ? 1 : 0);
    if (chat < m_orderedChats.size())
        return {ChatListRow::Kind::Chat, m_orderedChats[chat].id};
    if (chat == m_orderedChats.size())
        return {ChatListRow::Kind::PeopleHeader, {}};
    return {ChatListRow::Kind::Person, m_orderedUsers[chat - m_orderedChats.size() - 1].id};
}

void ChatListController::applyRows(qsizetype newCount) {
    // at[k] is the new place of the row now at k. Each step below changes m_rows and this list
    // together, between the begin and end calls, so a view that calls data() in response to a step
    // finds the right chat or person.
    QList<qsizetype>& at = m_rowPlace;
    // Rows without a new place go, in runs from the end.
    for (qsizetype i = m_rows.size() - 1; i >= 0;) {
        if (at[i] >= 0) {
            --i;
            continue;
        }
        qsizetype first = i;
        while (first > 0 && at[first - 1] < 0)
            --first;
        // Working from the end keeps the lower indices valid. For the places 0, -1, -1, 1 the run
        // from 1 to 2 goes as one removal and the loop continues at 0.
        beginRemoveRows(QModelIndex(), int(first), int(i));
        m_rows.remove(first, i - first + 1);
        at.remove(first, i - first + 1);
        endRemoveRows();
        i = first - 1;
    }

    // The rows left have distinct places; if they are in order, only new rows
    // may be missing. The longest run of rows already in the new order stays;
    // every other row moves (or comes in) right behind the row before it in
    // the new order.
    QList<bool> stays(newCount, false);
    // The usual update keeps the order of the surviving rows, and then all of them stay without a
    // search for the longest run.
    if (std::is_sorted(at.cbegin(), at.cend())) {
        for (const qsizetype place : std::as_const(at))
            stays[place] = true;
    } else {
        for (const qsizetype k : longestIncreasing(at))
            stays[at[k]] = true;
    }
    // If no row is missing and all of them stay, the table is already in order and the walk is
    // skipped.
    if (at.size() < newCount || !std::all_of(stays.cbegin(), stays.cend(), [](bool s) { return s; })) {
        QList<qsizetype> current(newCount, -1);  // new place -> current row
        for (qsizetype k = 0; k < at.size(); ++k)
            current[at[k]] = k;
        // An insertion or a move shifts only the rows between its two ends, so only their entries
        // in `current` are renewed. Without this the next target would be computed from old
        // positions.
        auto reindex = [&](qsizetype from, qsizetype to) {
            for (qsizetype k = std::min(from, to); k <= std::max(from, to) && k < at.size(); ++k)
                current[at[k]] = k;
        };
        // Places are settled from the top down. When t is reached, the rows for the places before
        // it are in the right order among themselves, so current[t - 1] is a valid anchor.
        for (qsizetype t = 0; t < newCount; ++t) {
            if (stays[t])
                continue;
            const qsizetype to0 = t == 0 ? 0 : current[t - 1] + 1;
            const qsizetype from = current[t];
            if (from < 0) {
                // A run of new rows goes in as one insertion.
                qsizetype end = t + 1;
                // The run ends at a row that stays or at one that exists and will be moved,
                // because neither may be created a second time.
                while (end < newCount && !stays[end] && current[end] < 0)
                    ++end;
                beginInsertRows(QModelIndex(), int(to0), int(to0 + (end - t) - 1));
                m_rows.insert(to0, end - t, ChatListRow{});
                at.insert(to0, end - t, 0);
                // The blank rows and zero places are filled in before endInsertRows, which is when
                // views start to read the new rows.
                for (qsizetype n = t; n < end; ++n) {
                    m_rows[to0 + (n - t)] = rowAt(n);
                    at[to0 + (n - t)] = n;
                }
                endInsertRows();
                // Everything from the insertion point down has shifted, so the entries are renewed
                // to the end of the table.
                reindex(to0, at.size() - 1);
                // The loop's own increment then goes on with the first place behind the run.
                t = end - 1;
                continue;
            }
            // Taking the row out from above its target shifts the target up by one. When A, B, C
            // becomes B, C, A, row A has from 0 and to0 3, so it ends at index 2.
            const qsizetype to = from < to0 ? to0 - 1 : to0;
            // Earlier moves may already have brought the row right behind its predecessor. Qt
            // refuses a move onto the same spot, so it must not be announced.
            if (from == to)
                continue;
            // Qt wants the row to insert before, counted before the move, while QList::move takes
            // the final index. Hence to + 1 for a move down: moving row 0 to index 2 is announced
            // with destination 3.
            beginMoveRows(QModelIndex(), int(from), int(from), QModelIndex(), int(to > from ? to + 1 : to));
            m_rows.move(from, to);
            at.move(from, to);
            endMoveRows();
            reindex(from, to);
        }
    }
    // An empty list means that rows and places are the same again, which is how chatAtRow and
    // userAtRow read it outside an update.
    m_rowPlace.clear();
}

void ChatListController::redrawRows(const QList<int>& roles) {
    // An empty role list means all roles to Qt. With no rows there is no valid range to announce.
    if (!m_rows.isEmpty())
        emit dataChanged(index(0), index(int(m_rows.size()) - 1), roles);
}

// ---- page settings

void ChatListController::setCurrentUserId(const QString& id) {
    if (id == m_currentUserId)
        return;
    m_currentUserId = id;
    // A chat's display name depends on who is looking at it, so the title and initial of the rows
    // may change with the user.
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
    // SelectedRole is true only while editing, so this switch alone changes the look of selected
    // rows. The selection itself is kept.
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
    // A QSet has no fixed order; sorting gives equal selections equal lists.
    QStringList list(m_selected.begin(), m_selected.end());
    list.sort();
    return list;
}

void ChatListController::setSelectedChatIdList(const QStringList& ids) {
    setSelectedChatIds(QSet<QString>(ids.begin(), ids.end()));
}

void ChatListController::setFolder(const std::optional<ChatFolder>& folder) {
    // Two missing folders count as the same pins. The new folder is stored in any case, but rows
    // are redrawn and the signal sent only when the pinned ids differ.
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
    // The style affects several roles at once, among them the picture, the pin and the saved mark,
    // so the roles are left unrestricted.
    redrawRows({});
    emit pageSettingsChanged();
}

// ---- contents

const ChatListItem* ChatListController::chatAtRow(int row) const {
    if (row < 0 || row >= m_rows.size() || m_rows[row].kind != ChatListRow::Kind::Chat)
        return nullptr;
    // During an update the row number is still of the old order while m_orderedChats is already
    // new, so it goes through m_rowPlace. A row about to be removed has -1 there and gives null.
    // The pointer leads into the list and must not be kept across applyState.
    const qsizetype chat = (m_rowPlace.isEmpty() ? row : m_rowPlace[row]) - (m_showArchive ? 1 : 0);
    return chat >= 0 && chat < m_orderedChats.size() ? &m_orderedChats.at(chat) : nullptr;
}

const PublicUser* ChatListController::userAtRow(int row) const {
    if (row < 0 || row >= m_rows.size() || m_rows[row].kind != ChatListRow::Kind::Person)
        return nullptr;
    // The header takes one place between chats and people, hence the last - 1. With the archive, 2
    // chats and 1 person, row 4 is user 0.
    const qsizetype user = (m_rowPlace.isEmpty() ? row : m_rowPlace[row]) - (m_showArchive ? 1 : 0) -
                           m_orderedChats.size() - 1;
    return user >= 0 && user < m_orderedUsers.size() ? &m_orderedUsers.at(user) : nullptr;
}

std::optional<ChatListItem> ChatListController::chat(const QString& id) const {
    // The index is built at the first lookup after an applyState, so updates nobody asks about by
    // id do not pay for it. The caller gets a copy that later updates leave alone.
    if (!m_chatIndexReady) {
        indexIds(m_orderedChats, m_chatIndex);
        m_chatIndexReady = true;
    }
    const auto it = m_chatIndex.constFind(id);
    return it == m_chatIndex.constEnd() ? std::nullopt : std::optional<ChatListItem>(m_orderedChats.at(*it));
}

int ChatListController::rowOfChat(const QString& chatId) const {
    // A scan over all rows, giving -1 if the chat is not shown. The number holds only until the
    // rows next change.
    return int(m_rows.indexOf(ChatListRow{ChatListRow::Kind::Chat, chatId}));
}

QString ChatListController::chatIdAt(int row) const {
    if (row < 0 || row >= m_rows.size() || m_rows[row].kind != ChatListRow::Kind::Chat)
        return {};
    return m_rows[row].id;
}

bool ChatListController::pinnedHere(const ChatListItem& chat) const {
    // The archive style wins over the scope. In the full list a chat's own pinnedAt counts;
    // elsewhere only the folder's list does, so a chat can be pinned in one and not in the other.
    // Without a folder nothing is pinned.
    if (m_archiveStyle)
        return false;
    if (m_isAllScope)
        return chat.pinnedAt.has_value();
    return m_folder && m_folder->pinnedChatIds.contains(chat.id);
}

int ChatListController::rowCount(const QModelIndex& parent) const {
    // The list is flat: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QHash<int, QByteArray> ChatListController::roleNames() const {
    // QML delegates refer to the roles by these names, so renaming one here means changing the
    // delegates that use it.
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
    // Kind, id and section come from the row itself, so they are right even in the middle of an
    // update, when a departing row no longer has a chat or person behind it.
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
        const ChatListItem* found = chatAtRow(index.row());
        // A row that is on its way out finds no chat and answers with an empty value.
        return found ? chatData(*found, role) : QVariant();
    }
    case ChatListRow::Kind::Person: {
        const PublicUser* found = userAtRow(index.row());
        return found ? userData(*found, role) : QVariant();
    }
    case ChatListRow::Kind::PeopleHeader:
        return {};
    }
    return {};
}

QVariant ChatListController::chatData(const ChatListItem& chat, int role) const {
    switch (role) {
    case TitleRole: return Bidi::isolate(chat.displayName(m_currentUserId));
    // One line of the last message, or the name of its file: bidi controls
    // would turn it around ("Report<RLO>xcod.exe" reads "Reportexe.docx").
    case PreviewRole: return Bidi::withoutControls(chat.lastMessagePreview.value_or(QString()));
    case HasPreviewRole: return chat.lastMessagePreview.has_value();
    case TimeRole: return ChatRowFormat::time(chat.lastMessageAt);
    case UnreadCountRole:  // the row reads an int
        // The count is wider than an int. 3000000000 unread messages give 2147483647 instead of
        // wrapping round, and a negative count gives 0.
        return int(std::clamp<qint64>(chat.unreadCount, 0, std::numeric_limits<int>::max()));
    case HasUnreadRole: return chat.unreadCount > 0;
    case PinnedHereRole: return pinnedHere(chat);
    case SelectedRole: return m_isEditing && m_selected.contains(chat.id);
    case OnlineRole: return chat.otherUser && chat.otherUser->isOnline;
    case AvatarUrlRole:
        // The saved chat has no picture address in either style, so it is dealt with before the
        // styles part.
        if (chat.type == QLatin1String("saved"))
            return QString();
        if (m_archiveStyle)
            return ChatRowFormat::avatarVariant(chat.otherUser ? chat.otherUser->avatarUrl : std::nullopt);
        return ChatRowFormat::avatarVariant(chat.type == QLatin1String("group")
                                                ? chat.avatarUrl
                                                : (chat.otherUser ? chat.otherUser->avatarUrl : std::nullopt));
    case InitialRole: return Bidi::initial(chat.displayName(m_currentUserId));
    case SavedRole: return chat.type == QLatin1String("saved") && !m_archiveStyle;
    default: return {};
    }
}

QVariant ChatListController::userData(const PublicUser& user, int role) const {
    switch (role) {
    case TitleRole: return Bidi::isolate(user.displayName());
    // An unknown online state is shown as offline.
    case OnlineRole: return user.isOnline.value_or(false);
    case AvatarUrlRole: return ChatRowFormat::avatarVariant(user.avatarUrl);
    case InitialRole: return Bidi::initial(user.displayName());
    case UsernameRole:
        // A missing or empty username gives an empty text, not a lone @.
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
    // `r` refers into m_rows, which a handler may change, so it is not read again once a signal
    // has gone out.
    const ChatListRow& r = m_rows[row];
    switch (r.kind) {
    case ChatListRow::Kind::Archive: emit archiveTapped(); break;
    // Copies: the owner may hand the table new data while it handles the tap.
    case ChatListRow::Kind::Chat:
        if (const ChatListItem* found = chatAtRow(row)) {
            const ChatListItem tapped = *found;
            emit chatTapped(tapped);
        }
        break;
    case ChatListRow::Kind::Person:
        if (const PublicUser* found = userAtRow(row)) {
            const PublicUser tapped = *found;
            emit userTapped(tapped);
        }
        break;
    case ChatListRow::Kind::PeopleHeader: break;
    }
}

QVariantMap ChatListController::action(const QString& action, const QString& titleKey, const QString& symbol,
                                       bool destructive) const {
    // The title is a key for the texts of the language, not a text to show. Swipe actions add a
    // keepsRow entry to this map; menu items go without it.
    return {{QStringLiteral("action"), action},
            {QStringLiteral("titleKey"), titleKey},
            {QStringLiteral("symbol"), symbol},
            {QStringLiteral("destructive"), destructive}};
}

QVariantList ChatListController::menuItems(int row) const {
    // Rows that are not chats have no menu. Each action name used below must also be in the list
    // in perform(), which drops names it does not know.
    const ChatListItem* c = chatAtRow(row);
    if (!c)
        return {};
    QVariantList items;
    if (m_archiveStyle) {
        items << action(QStringLiteral("unarchive"), QStringLiteral("unarchive"), QStringLiteral("tray.and.arrow.up"),
                        false);
    } else {
        items << action(QStringLiteral("add_to_folder"), QStringLiteral("add_to_folder"),
                        QStringLiteral("folder.badge.plus"), false);
        // Pinning and archiving are offered only in the full list. The choice between pin and
        // unpin reads pinnedAt, the same field pinnedHere() shows there, so the item agrees with
        // the mark on the row.
        if (m_isAllScope) {
            items << (c->pinnedAt
                          ? action(QStringLiteral("unpin"), QStringLiteral("unpin_chat"), QStringLiteral("pin.slash"),
                                   false)
                          : action(QStringLiteral("pin"), QStringLiteral("pin_chat"), QStringLiteral("pin"), false));
            items << action(QStringLiteral("archive"), QStringLiteral("archive_chat"), QStringLiteral("archivebox"),
                            false);
        }
    }
    // Only the presence of mutedUntil decides here, not the time it holds.
    items << (c->mutedUntil ? action(QStringLiteral("unmute"), QStringLiteral("unmute_notifications"),
                                     QStringLiteral("bell"), false)
                            : action(QStringLiteral("mute"), QStringLiteral("mute_notifications"),
                                     QStringLiteral("bell.slash"), false));
    // Outside the archive the saved chat gets no delete item; in the archive style every chat
    // does.
    if (m_archiveStyle || c->type != QLatin1String("saved"))
        items << action(QStringLiteral("delete"), QStringLiteral("delete_chat"), QStringLiteral("trash"), true);
    return items;
}

QVariantList ChatListController::swipeActions(int row) const {
    const ChatListItem* c = chatAtRow(row);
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
    // Inside a folder there is no archive action, so the saved chat has no swipe actions there,
    // while in the full list it has just this one.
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
    const ChatListItem* c = chatAtRow(row);
    if (!c)
        return {};
    if (m_archiveStyle)
        return QStringLiteral("unarchive");
    // The saved chat can be archived with the swipe button but not by a full swipe. An empty name
    // means that a full swipe does nothing.
    return m_isAllScope && c->type != QLatin1String("saved") ? QStringLiteral("archive") : QString();
}

void ChatListController::perform(int row, const QString& actionName) {
    const ChatListItem* c = chatAtRow(row);
    if (!c)
        return;
    static const QStringList known = {QStringLiteral("add_to_folder"), QStringLiteral("pin"),
                                      QStringLiteral("unpin"),         QStringLiteral("archive"),
                                      QStringLiteral("unarchive"),     QStringLiteral("mute"),
                                      QStringLiteral("unmute"),        QStringLiteral("delete")};
    // The name comes in as plain text, and one that is not listed is dropped without a signal. A
    // new action therefore has to be added both to this list and to the menu or swipe actions.
    if (!known.contains(actionName))
        return;
    const ChatListItem chosen = *c;  // the owner may hand the table new data meanwhile
    emit actionRequested(actionName, chosen);
}

void ChatListController::performOnChat(const QString& chatId, const QString& actionName) {
    if (chatId.isEmpty())
        return;
    // The row is looked up by id at the moment of the action, since rows may have moved after a
    // menu was opened. A chat that has left the list gives -1 and nothing happens.
    const int row = rowOfChat(chatId);
    if (row >= 0)
        perform(row, actionName);
}

// ---- the pull-down archive row

double ChatListController::topInset() const {
    // Offsets count from the top of the archive row: 0 shows it whole and kArchiveRowHeight just
    // hides it. While it is closed, the negative inset cuts its height off the top.
    return m_showArchive && !m_archiveOpen ? -kArchiveRowHeight : 0;
}

double ChatListController::clampedOffset(double offsetY) const {
    // With an archive row the list cannot be pulled past its top edge. Without one, negative
    // offsets pass through unchanged.
    return m_showArchive && offsetY < 0 ? 0 : offsetY;
}

void ChatListController::setArchiveOpen(bool open) {
    if (open == m_archiveOpen)
        return;
    m_archiveOpen = open;
    emit archiveStateChanged();
}

double ChatListController::release(double offsetY, double velocityPerMs) {
    // Nothing to decide when there is no archive row or it is hidden to within half a unit: the
    // offset comes back unchanged and the open state is kept.
    if (!m_showArchive || offsetY >= kArchiveRowHeight - 0.5)
        return offsetY;
    bool open;
    // A positive speed hides the row and a negative one reveals it, with a much lower threshold
    // for opening. Between them the position decides: at 10 units visible the row opens, at 5 it
    // closes. The result is the offset at which the list should come to rest.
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
    // True until the first settle() and again whenever the archive row has appeared or vanished
    // since the last one.
    return !m_settledFor || *m_settledFor != m_showArchive;
}

double ChatListController::settle() {
    setArchiveOpen(false);
    // Remembering the presence ends needsSettle() and lets the following applyState calls count as
    // animated. The caller must apply the returned offset, which puts the first chat at the top
    // edge with the archive row hidden above it.
    m_settledFor = m_showArchive;
    return m_showArchive ? kArchiveRowHeight : 0;
}

double ChatListController::wheelPixels(double angleDeltaY, double pixelDeltaY) {
    // Exact pixels win when the device reports them. Otherwise Qt gives 120 per notch of an
    // ordinary wheel, so 120 scrolls by kWheelNotchPixels and 60 by half of that.
    return pixelDeltaY != 0 ? pixelDeltaY : angleDeltaY / 120.0 * kWheelNotchPixels;
}

double ChatListController::wheel(double offsetY, double pixelsUp) {
    // Only scrolling up towards a closed archive row is handled here; in the other cases the
    // offset is returned as it came.
    if (!m_showArchive || m_archiveOpen || pixelsUp <= 0 || offsetY > kArchiveRowHeight)
        return offsetY;
    // The offset stops at 0, where the row is fully visible. m_archiveOpen is not touched, so
    // revealing the row by wheel does not yet count as opening it.
    return std::max(0.0, offsetY - pixelsUp);
}
