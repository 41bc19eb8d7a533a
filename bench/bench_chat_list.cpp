// The chats tab's two hot paths on 5,000 chats (mixed types, Latin and
// Cyrillic texts, 40 pinned, 300 muted) and five folders, each against a
// bare reference measured in the same run:
//  - folder_search_filter: one folder page as the tab builds it (the folder's
//    filter and order, then the search of two letters) against a plain loop
//    over the records with the same rule tests and a case-insensitive
//    contains, then a stable sort of the hits in the folder's order (the two
//    in paired rounds, timedsides.h);
//  - live_event_apply: a new message lifts a middle chat to the top, and the
//    page's table applies the new list (one move, one change announced)
//    against the bare work of that move: the row moved in a plain list
//    model, its id-to-row hash renumbered over the rows that shifted, and
//    the one move announced.
// It also prints the time of one such event over six kept pages.

#include <QAbstractListModel>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <functional>

#include "chat_list/chatlistcontroller.h"
#include "chat_list/chatslistviewmodel.h"
#include "chat_service/chatservice.h"
#include "platform/userdefaults.h"

#include "timedsides.h"

namespace {
double bestMs(int runs, const std::function<void()>& body) {
    double best = 1e18;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        body();
        best = std::min(best, t.nsecsElapsed() / 1e6);
    }
    return best;
}

const QStringList kLatin = {"Anna", "Boris", "Clara", "Daniel", "Elena", "Felix", "Grace", "Hugo"};
const QStringList kCyrillic = {"Анна", "Борис", "Вера", "Глеб", "Дарья", "Егор", "Жанна", "Захар"};

QList<ChatListItem> makeChats(int count) {
    QList<ChatListItem> chats;
    for (int i = 0; i < count; ++i) {
        ChatListItem c;
        c.id = QStringLiteral("chat-%1").arg(i);
        c.type = i % 10 < 7 ? QStringLiteral("private") : QStringLiteral("group");
        const QString name = (i % 2 ? kCyrillic : kLatin).at(i % 8) + QLatin1Char(' ') + QString::number(i);
        if (c.type == QLatin1String("group"))
            c.title = QStringLiteral("Group ") + name;
        else {
            c.otherUser = OtherUser{};
            c.otherUser->id = QStringLiteral("user-%1").arg(i);
            c.otherUser->username = name;
        }
        c.messageSeq = 100 + i;
        c.lastMessagePreview = i % 3 ? QStringLiteral("Давай встретимся в %1").arg(i % 24)
                                     : QStringLiteral("See you at the lake, around %1").arg(i % 24);
        c.lastMessageAt = QStringLiteral("2025-03-01T09:%1:00.000Z").arg(i % 60, 2, 10, QLatin1Char('0'));
        c.unreadCount = i % 7 == 0 ? i % 5 : 0;
        if (i < 40)
            c.pinnedAt = QStringLiteral("2025-02-01T00:00:00.000Z");
        if (i % 16 == 0 && i / 16 < 300)
            c.mutedUntil = QStringLiteral("2030-01-01T00:00:00.000Z");
        chats.append(c);
    }
    return chats;
}

QList<ChatFolder> makeFolders(const QList<ChatListItem>& chats) {
    QList<ChatFolder> folders;
    for (int f = 0; f < 5; ++f) {
        ChatFolder folder;
        folder.id = QStringLiteral("folder-%1").arg(f);
        folder.title = QStringLiteral("Folder %1").arg(f);
        folder.position = f;
        folder.includePrivate = f % 2 == 0;
        folder.includeGroups = f % 3 == 0;
        folder.excludeMuted = f == 1;
        for (int i = f; i < chats.size(); i += 7)
            folder.includedChatIds << chats[i].id;
        for (int i = f; i < chats.size(); i += 97)
            folder.pinnedChatIds << chats[i].id;
        for (int i = f + 3; i < chats.size(); i += 101)
            folder.excludedChatIds << chats[i].id;
        folders.append(folder);
    }
    return folders;
}

// The bare work of one chat moved: a plain list model whose id-to-row hash is
// renumbered over the rows between the two places, and one move signal.
class BareRows : public QAbstractListModel {
public:
    explicit BareRows(const QList<ChatListItem>& chats) : m_rows(chats) {
        m_index.reserve(chats.size());
        for (int i = 0; i < chats.size(); ++i)
            m_index.insert(chats[i].id, i);
    }
    int rowCount(const QModelIndex& = {}) const override { return int(m_rows.size()); }
    QVariant data(const QModelIndex&, int) const override { return {}; }

    // The row at `from` put at `to` with its new record.
    void move(int from, int to, const ChatListItem& record) {
        beginMoveRows({}, from, from, {}, to > from ? to + 1 : to);
        m_rows.move(from, to);
        m_rows[to] = record;
        for (int i = std::min(from, to); i <= std::max(from, to); ++i)
            m_index[m_rows[i].id] = i;
        endMoveRows();
    }

private:
    QList<ChatListItem> m_rows;
    QHash<QString, int> m_index;
};

// The bare page: the same rule tests and search, by hand.
QList<ChatListItem> barePage(const QList<ChatListItem>& chats, const ChatFolder& folder, const QString& query) {
    const QSet<QString> excluded(folder.excludedChatIds.begin(), folder.excludedChatIds.end());
    const QSet<QString> included(folder.includedChatIds.begin(), folder.includedChatIds.end());
    QHash<QString, int> pinned;
    for (int i = 0; i < folder.pinnedChatIds.size(); ++i)
        pinned.insert(folder.pinnedChatIds[i], i);
    QList<const ChatListItem*> hits;
    for (const ChatListItem& c : chats) {
        if (excluded.contains(c.id))
            continue;
        bool keep = included.contains(c.id) || pinned.contains(c.id) ||
                    (folder.includePrivate && c.type == QLatin1String("private")) ||
                    (folder.includeGroups && c.type == QLatin1String("group"));
        if (keep && !pinned.contains(c.id)) {
            if (folder.excludeMuted && c.mutedUntil)
                keep = false;
            if (folder.excludeRead && c.unreadCount == 0)
                keep = false;
        }
        if (!keep)
            continue;
        const QString title = c.title ? *c.title : (c.otherUser ? c.otherUser->username.value_or(QString()) : QString());
        if (title.contains(query, Qt::CaseInsensitive) ||
            (c.lastMessagePreview && c.lastMessagePreview->contains(query, Qt::CaseInsensitive)))
            hits.append(&c);
    }
    std::stable_sort(hits.begin(), hits.end(), [&](const ChatListItem* a, const ChatListItem* b) {
        return pinned.value(a->id, INT_MAX) < pinned.value(b->id, INT_MAX);
    });
    QList<ChatListItem> page;
    page.reserve(hits.size());
    for (const ChatListItem* c : hits)
        page.append(*c);
    return page;
}
}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    UserDefaults::standard().useFile(dir.filePath(QStringLiteral("defaults.json")));
    const QList<ChatListItem> chats = makeChats(5000);
    const QList<ChatFolder> folders = makeFolders(chats);
    ChatService service(dir.filePath(QStringLiteral("store.sqlite")));
    service.setChats(chats);
    service.setFolders(folders);
    ChatsListViewModel vm;
    vm.setChatService(&service);
    vm.setSearchText(QStringLiteral("an"));
    const int runs = 9;

    qsizetype sink = 0;
    const TimedSides::Paired folderPages = TimedSides::paired(
        41,
        [&] {
            for (const ChatFolder& f : folders)
                sink += barePage(chats, f, QStringLiteral("an")).size();
        },
        [&] {
            for (const ChatFolder& f : folders)
                sink += vm.applySearch(vm.chatsForTab(f.id)).size();
        },
        0);
    std::printf("five folder pages: bare %.2f ms, tab %.2f ms (%d paired rounds)\n", folderPages.reference, folderPages.subject,
                folderPages.rounds);

    // A middle chat lifted to the top, then back: one move per apply.
    QList<ChatListItem> lifted = chats;
    ChatListItem moved = lifted.takeAt(2500);
    moved.messageSeq += 1;
    moved.lastMessagePreview = QStringLiteral("new");
    lifted.prepend(moved);
    ChatListController table;
    table.applyState(chats, {}, 0, true);
    bool flip = false;
    const double apply = bestMs(runs * 3, [&] {
        table.applyState(flip ? chats : lifted, {}, 0, true);
        flip = !flip;
    });
    BareRows bareRows(chats);
    flip = false;
    const double bareMove = bestMs(runs * 3, [&] {
        if (flip)
            bareRows.move(0, 2500, chats[2500]);
        else
            bareRows.move(2500, 0, moved);
        flip = !flip;
    });
    sink += bareRows.rowCount();
    std::printf("apply one move %.3f ms, bare move %.3f ms\n", apply, bareMove);

    QList<ChatListController*> pages;
    for (int p = 0; p < 6; ++p) {
        pages.append(new ChatListController(&app));
        pages.last()->applyState(chats, {}, 0, p == 0);
    }
    flip = false;
    const double event = bestMs(runs, [&] {
        for (ChatListController* page : pages)
            page->applyState(flip ? chats : lifted, {}, 0, page == pages.first());
        flip = !flip;
    });
    std::printf("one event over six kept pages %.2f ms (frame 16 ms)\n", event);
    std::printf("(checksum %lld)\n", static_cast<long long>(sink));
    TimedSides::printRatio("folder_search_filter", folderPages.ratio, 2.0);
    std::printf("ratio live_event_apply %.3f (target 3.0)\n", apply / bareMove);
    return 0;
}
