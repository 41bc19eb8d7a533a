/*
 * Puts chats and folders in display order and picks the chats a folder shows. Times are compared
 * as text, newest first, which matches real time only while the timestamps share one format and
 * time zone. The sorts are stable, so entries with equal keys keep the order they arrived in. The
 * plain sorts work in place, while the folder filter leaves its input alone and returns a new,
 * ordered list.
 */
#include "chat_model/chatordering.h"

#include <QHash>
#include <QSet>
#include <algorithm>
#include <vector>

namespace ChatOrdering {

namespace {
// UTF-16 units reordered so that comparing them gives code-point order:
// surrogates (code points above U+FFFF) sort after every other unit.
inline char16_t codePointRank(char16_t u) {
    // Units from 0xE000 move down into the range the surrogates leave, and surrogates move to the
    // top: 0xFF5E becomes 0xF75E and 0xD83D becomes 0xF83D. So U+1F600 sorts after U+FF5E although
    // its first unit is smaller.
    if (u >= 0xE000)
        return char16_t(u - 0x800);
    if (u >= 0xD800)
        return char16_t(u + 0x2000);
    return u;
}

// A chat without a last message is placed by its creation time. The result refers into the chat,
// so it must not outlive it.
const QString& timeKey(const ChatListItem& c) { return c.lastMessageAt ? *c.lastMessageAt : c.createdAt; }
}  // namespace

int compareCodePoints(const QString& a, const QString& b) {
    const qsizetype n = std::min(a.size(), b.size());
    const char16_t* pa = reinterpret_cast<const char16_t*>(a.constData());
    const char16_t* pb = reinterpret_cast<const char16_t*>(b.constData());
    for (qsizetype i = 0; i < n; ++i) {
        if (pa[i] != pb[i])
            return codePointRank(pa[i]) < codePointRank(pb[i]) ? -1 : 1;
    }
    // When one text is the start of the other, the shorter comes first: "ab" before "abc".
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

void sortChatList(QList<ChatListItem>& chats) {
    std::stable_sort(chats.begin(), chats.end(), [](const ChatListItem& a, const ChatListItem& b) {
        // Pinned chats stay above the rest whatever their activity. Among themselves the latest
        // pin leads, so a new message does not move them.
        if (a.pinnedAt.has_value() != b.pinnedAt.has_value())
            return a.pinnedAt.has_value();
        if (a.pinnedAt)
            return compareCodePoints(*a.pinnedAt, *b.pinnedAt) > 0;
        return compareCodePoints(timeKey(a), timeKey(b)) > 0;
    });
}

void sortArchive(QList<ChatListItem>& chats) {
    static const QString none;
    std::stable_sort(chats.begin(), chats.end(), [](const ChatListItem& a, const ChatListItem& b) {
        // A chat with no archive time compares as empty text and ends up after those that have
        // one.
        return compareCodePoints(a.archivedAt ? *a.archivedAt : none, b.archivedAt ? *b.archivedAt : none) > 0;
    });
}

void sortFolders(QList<ChatFolder>& folders) {
    std::stable_sort(folders.begin(), folders.end(),
                     [](const ChatFolder& a, const ChatFolder& b) { return a.position < b.position; });
}

QList<ChatListItem> chatsMatching(const QList<ChatListItem>& chats, const ChatFolder& folder) {
    const QSet<QString> excluded(folder.excludedChatIds.cbegin(), folder.excludedChatIds.cend());
    const QSet<QString> included(folder.includedChatIds.cbegin(), folder.includedChatIds.cend());
    QHash<QString, qsizetype> pinnedIndex;
    pinnedIndex.reserve(folder.pinnedChatIds.size());
    for (qsizetype i = 0; i < folder.pinnedChatIds.size(); ++i) {
        if (!pinnedIndex.contains(folder.pinnedChatIds[i]))  // a repeated id keeps its first place
            pinnedIndex.insert(folder.pinnedChatIds[i], i);
    }

    struct Kept {
        // Points into the caller's list, so sorting moves small entries and whole chats are copied
        // only once, at the end.
        const ChatListItem* chat;
        qsizetype pin;  // -1 when the folder does not pin it
    };
    std::vector<Kept> kept;
    kept.reserve(chats.size());
    for (const ChatListItem& c : chats) {
        // Exclusion is tested first and wins even over a chat the folder also includes or pins.
        if (excluded.contains(c.id))
            continue;
        const auto pin = pinnedIndex.constFind(c.id);
        const qsizetype pinAt = pin == pinnedIndex.cend() ? -1 : *pin;
        // Chats the folder names itself, included or pinned, bypass the type, muted and read
        // filters: a pinned chat with nothing unread stays even under excludeRead. A chat that is
        // neither private nor a group gets in only this way.
        if (!included.contains(c.id) && pinAt < 0) {
            const bool typeMatches = (folder.includePrivate && c.type == QLatin1String("private")) ||
                                     (folder.includeGroups && c.type == QLatin1String("group"));
            if (!typeMatches)
                continue;
            if (folder.excludeMuted && c.mutedUntil)
                continue;
            if (folder.excludeRead && c.unreadCount == 0)
                continue;
        }
        kept.push_back({&c, pinAt});
    }

    // The folder's own pins lead in the folder's order, and the chat's pinnedAt plays no part.
    // With pins [b, a], the chats a, c, b come out as b, a, c.
    std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) {
        if (a.pin >= 0 && b.pin >= 0)
            return a.pin < b.pin;
        if ((a.pin >= 0) != (b.pin >= 0))
            return a.pin >= 0;
        return compareCodePoints(timeKey(*a.chat), timeKey(*b.chat)) > 0;
    });

    QList<ChatListItem> out;
    out.reserve(qsizetype(kept.size()));
    for (const Kept& k : kept)
        out.push_back(*k.chat);
    return out;
}

}  // namespace ChatOrdering
