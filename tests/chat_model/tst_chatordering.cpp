/*
 * Checks how ChatOrdering compares time strings, sorts the chat list, the archive and the folders,
 * and picks the chats of a folder. Chats are written as short text lines, parsed into items,
 * passed to the sort or filter, and reduced to their ids, so one list comparison covers both
 * membership and order. Qt Test runs each data-driven test once per row of the matching _data
 * function. The tests share no state and need neither a server nor a clock.
 */
#include <QtTest>

#include "chat_model/chatordering.h"

namespace {
// A chat row from a compact description: "id type [key=value ...]" with the
// keys pin, arch, last, created, muted, unread. "pin=" sets an empty pin time.
ChatListItem row(const QString& description) {
    // Parts are split on spaces, so no value can hold one. Without a second part the type is
    // private.
    const QStringList parts = description.split(' ', Qt::SkipEmptyParts);
    ChatListItem c;
    c.id = parts.value(0);
    c.type = parts.value(1, "private");
    // Rows that give no time share this one and tie, so their result order shows whether a sort is
    // stable.
    c.createdAt = "2024-01-01T00:00:00Z";
    // One unread message by default, so the read rule drops a chat only when its line says
    // unread=0.
    c.unreadCount = 1;
    for (const QString& p : parts.mid(2)) {
        const QString key = p.section('=', 0, 0);
        // Takes everything after the first equals sign. "pin=" still runs the assignment below
        // with empty text, while a line without the key leaves the field at its default. A key
        // outside the chain is skipped silently, so a misspelt one changes nothing in the row.
        const QString value = p.section('=', 1);
        if (key == "pin") c.pinnedAt = value;
        else if (key == "arch") c.archivedAt = value;
        else if (key == "last") c.lastMessageAt = value;
        else if (key == "created") c.createdAt = value;
        else if (key == "muted") c.mutedUntil = value;
        else if (key == "unread") c.unreadCount = value.toLongLong();
    }
    return c;
}

// Keeps the order of the descriptions, which the cases with equal keys rely on.
QList<ChatListItem> rows(const QStringList& descriptions) {
    QList<ChatListItem> out;
    for (const QString& s : descriptions)
        out << row(s);
    return out;
}

QStringList ids(const QList<ChatListItem>& chats) {
    QStringList out;
    for (const ChatListItem& c : chats)
        out << c.id;
    return out;
}

// The four flags are positional: private, groups, exclude muted, exclude read. Swapping two still
// compiles, so check the order when adding a case.
ChatFolder folder(bool priv, bool groups, bool muted, bool read, const QStringList& included = {},
                  const QStringList& excluded = {}, const QStringList& pinned = {}) {
    ChatFolder f;
    f.id = "f";
    f.includePrivate = priv;
    f.includeGroups = groups;
    f.excludeMuted = muted;
    f.excludeRead = read;
    f.includedChatIds = included;
    f.excludedChatIds = excluded;
    f.pinnedChatIds = pinned;
    return f;
}
}  // namespace

// Lets a ChatFolder travel through a test data column as a QVariant. The macro has to stand at
// global scope and before the first column of this type.
Q_DECLARE_METATYPE(ChatFolder)

class TestChatOrdering : public QObject {
    Q_OBJECT
private slots:
    // Two rows show where text order departs from expectation. With a fraction, the strings first
    // differ after the seconds, where '.' (0x2E) is below 'Z' (0x5A), so the later instant is the
    // smaller text. U+1F600 is stored in UTF-16 as D83D DE00, so comparing 16-bit units would put
    // it below FFFD and fail.
    void codePointOrder_data() {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("sign");
        QTest::newRow("equal") << "2024-01-01T10:00:00Z" << "2024-01-01T10:00:00Z" << 0;
        QTest::newRow("later is greater") << "2024-01-01T11:00:00Z" << "2024-01-01T10:00:00Z" << 1;
        QTest::newRow("prefix is smaller") << "2024" << "2024-01" << -1;
        QTest::newRow("fraction sorts before zone letter") << "2024-01-01T10:00:00.500Z" << "2024-01-01T10:00:00Z"
                                                           << -1;
        // U+FFFD is below every code point outside the basic plane.
        QTest::newRow("astral above BMP") << QString::fromUcs4(U"\U0001F600") << QString(QChar(0xFFFD)) << 1;
        QTest::newRow("empty is smallest") << "" << "a" << -1;
    }
    void codePointOrder() {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, sign);
        const int r = ChatOrdering::compareCodePoints(a, b);
        // Folds the result to -1, 0 or 1, since only its sign is checked, not its size.
        QCOMPARE((r > 0) - (r < 0), sign);
        // Swapping the arguments must flip the sign, which a sort needs to give a consistent
        // order.
        const int back = ChatOrdering::compareCodePoints(b, a);
        QCOMPARE((back > 0) - (back < 0), -sign);
    }

    void chatListOrder_data() {
        QTest::addColumn<QStringList>("input");
        QTest::addColumn<QStringList>("expected");
        // The unpinned chat has the newest time, 12:00, yet ends below pins made at 10:00 and
        // 11:00.
        QTest::newRow("pinned first, latest pin on top")
            << QStringList{"u private last=2024-05-01T12:00:00Z", "p10 private pin=2024-05-01T10:00:00Z",
                           "p11 private pin=2024-05-01T11:00:00Z"}
            << QStringList{"p11", "p10", "u"};
        QTest::newRow("creation time stands in for a missing last message")
            << QStringList{"old private last=2024-05-01T11:00:00Z", "new private created=2024-05-01T12:00:00Z"}
            << QStringList{"new", "old"};
        // Chat e sorts below p because empty text is smaller than any time, but stays above u,
        // whose message is the newest of all.
        QTest::newRow("empty pin time is pinned, below other pins")
            << QStringList{"u private last=2024-09-01T00:00:00Z", "e private pin=", "p private pin=2024-01-01T00:00:00Z"}
            << QStringList{"p", "e", "u"};
        // "frac" is 0.9 seconds later but comes second, because its '.' is below the 'Z' of
        // "whole".
        QTest::newRow("times compare as text, not as instants")
            << QStringList{"frac private last=2024-05-01T10:00:00.900Z", "whole private last=2024-05-01T10:00:00Z"}
            << QStringList{"whole", "frac"};
        // The ids are given as b then a, so a tie broken by id would fail here; only a stable sort
        // passes.
        QTest::newRow("equal keys keep their order")
            << QStringList{"b private last=2024-05-01T10:00:00Z", "a private last=2024-05-01T10:00:00Z",
                           "c private pin=x", "d private pin=x"}
            << QStringList{"c", "d", "b", "a"};
        QTest::newRow("empty") << QStringList{} << QStringList{};
    }
    void chatListOrder() {
        QFETCH(QStringList, input);
        QFETCH(QStringList, expected);
        QList<ChatListItem> chats = rows(input);
        ChatOrdering::sortChatList(chats);
        QCOMPARE(ids(chats), expected);
    }

    void archiveOrder_data() {
        QTest::addColumn<QStringList>("input");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("latest archive first, unarchived last")
            << QStringList{"none private", "a9 private arch=2024-05-01T09:00:00Z", "a10 private arch=2024-05-01T10:00:00Z"}
            << QStringList{"a10", "a9", "none"};
        // Unlike an empty pin time, an empty archive time counts as no time: e stays between n1
        // and n2, as it was given.
        QTest::newRow("empty archive time ties with none")
            << QStringList{"n1 private", "e private arch=", "n2 private", "a private arch=2024-01-01T00:00:00Z"}
            << QStringList{"a", "n1", "e", "n2"};
    }
    void archiveOrder() {
        QFETCH(QStringList, input);
        QFETCH(QStringList, expected);
        QList<ChatListItem> chats = rows(input);
        ChatOrdering::sortArchive(chats);
        QCOMPARE(ids(chats), expected);
    }

    // Positions ascend and may be negative, so z at -1 leads. c and b share position 2 and keep
    // their input order.
    void folderOrder() {
        QList<ChatFolder> folders;
        for (auto [id, pos] : {std::pair{"c", 2}, {"a", 1}, {"b", 2}, {"z", -1}}) {
            ChatFolder f;
            f.id = id;
            f.position = pos;
            folders << f;
        }
        ChatOrdering::sortFolders(folders);
        QStringList order;
        for (const ChatFolder& f : folders)
            order << f.id;
        QCOMPARE(order, QStringList({"z", "a", "c", "b"}));
    }

    void folderFilter_data() {
        QTest::addColumn<QStringList>("chats");
        QTest::addColumn<ChatFolder>("folder");
        QTest::addColumn<QStringList>("expected");
        // Times fall from 12:00 to 08:00, so without folder pins the expected ids follow this
        // order. The saved chat, the expired mute and the chat with no unread messages each probe
        // one rule.
        const QStringList mix{"p1 private last=2024-05-01T12:00:00Z",
                              "g1 group last=2024-05-01T11:00:00Z",
                              "s saved last=2024-05-01T10:00:00Z",
                              "pm private last=2024-05-01T09:00:00Z muted=2020-01-01T00:00:00Z",
                              "g0 group last=2024-05-01T08:00:00Z unread=0"};
        QTest::newRow("private only") << mix << folder(true, false, false, false) << QStringList{"p1", "pm"};
        QTest::newRow("groups only") << mix << folder(false, true, false, false) << QStringList{"g1", "g0"};
        QTest::newRow("both types, never saved") << mix << folder(true, true, false, false)
                                                 << QStringList{"p1", "g1", "pm", "g0"};
        // The mute on pm ran out in 2020 and still drops it: having a mute time is what counts,
        // not whether it has passed.
        QTest::newRow("mute in the past still excludes") << mix << folder(true, true, true, false)
                                                         << QStringList{"p1", "g1", "g0"};
        QTest::newRow("read chats excluded") << mix << folder(true, true, false, true)
                                             << QStringList{"p1", "g1", "pm"};
        // s gets in by id although saved chats match neither type flag. g0 leads despite its older
        // message because it is pinned in the folder.
        QTest::newRow("no types: only included and pinned")
            << mix << folder(false, false, false, false, {"s"}, {}, {"g0"}) << QStringList{"g0", "s"};
        QTest::newRow("excluded beats pinned and included")
            << mix << folder(true, true, false, false, {"g1"}, {"g1", "p1"}, {"p1"}) << QStringList{"pm", "g0"};
        // pm gets past the mute rule, g0 past the type and read rules. Being included gives no
        // higher place: both sort by time after p1.
        QTest::newRow("included skips type, mute and read rules")
            << mix << folder(true, false, true, true, {"pm", "g0"}) << QStringList{"p1", "pm", "g0"};
        QTest::newRow("pinned skip the rules too") << mix << folder(false, false, true, true, {}, {}, {"pm"})
                                                   << QStringList{"pm"};
        // g0 (08:00) precedes pm (09:00) because the folder's pin list sets the order; the rest
        // follow by time, p1 then g1.
        QTest::newRow("folder pins in list order, then newest first")
            << mix << folder(true, true, false, false, {}, {}, {"g0", "pm"}) << QStringList{"g0", "pm", "p1", "g1"};
        QTest::newRow("pinned id without a chat leaves no gap")
            << mix << folder(true, false, false, false, {}, {}, {"gone", "pm"}) << QStringList{"pm", "p1"};
        // g1 must appear once, ahead of the newer p1, so the second mention neither duplicates nor
        // moves it.
        QTest::newRow("repeated pinned id keeps its first place")
            << mix << folder(false, false, false, false, {}, {}, {"g1", "p1", "g1"}) << QStringList{"g1", "p1"};
        QTest::newRow("chat-list pin plays no part")
            << QStringList{"new private last=2024-05-02T00:00:00Z", "pinned private pin=2024-06-01T00:00:00Z "
                                                                    "last=2024-05-01T00:00:00Z"}
            << folder(true, false, false, false) << QStringList{"new", "pinned"};
        QTest::newRow("equal times keep chat-list order")
            << QStringList{"b private last=2024-05-01T00:00:00Z", "a private last=2024-05-01T00:00:00Z"}
            << folder(true, false, false, false) << QStringList{"b", "a"};
        QTest::newRow("ids compare exactly") << QStringList{"C private", "c private"}
                                             << folder(false, false, false, false, {"c"}) << QStringList{"c"};
        QTest::newRow("no chats") << QStringList{} << folder(true, true, false, false, {"a"}, {}, {"b"})
                                  << QStringList{};
    }
    void folderFilter() {
        QFETCH(QStringList, chats);
        QFETCH(ChatFolder, folder);
        QFETCH(QStringList, expected);
        const QList<ChatListItem> list = rows(chats);
        QCOMPARE(ids(ChatOrdering::chatsMatching(list, folder)), expected);
        // The archive switch is read by no rule.
        folder.excludeArchived = !folder.excludeArchived;
        // The result must be the same with the switch at either value, so the check does not
        // depend on its default.
        QCOMPARE(ids(ChatOrdering::chatsMatching(list, folder)), expected);
    }
};

// Runs the tests on a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestChatOrdering)
#include "tst_chatordering.moc"
