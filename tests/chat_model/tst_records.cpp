/*
 * Checks how JSON from the chat service turns into chat, member, folder and message records, and
 * what names, previews and request bodies those records then produce. Rows are built as JSON,
 * either by patching one complete chat object or from raw text, and go through the records'
 * fromJson functions, whose optional result tells accepted input from refused input. A slot ending
 * in _data fills a table, and QtTest runs the slot of the same name once for each table row. The
 * contact name provider is global state shared by the tests, so it is reset after each run. The
 * localization table supplies expected texts wherever a record falls back to a translated word.
 */
#include <QtTest>

#include "chat_model/chatrecords.h"
#include "chat_model/folderrecords.h"
#include "chat_model/messagerecords.h"
#include "platform/l10n.h"
#include "chat_model/contactnames.h"
#include "platform/json.h"
#include "support/testenv.h"

// JSON texts in raw strings write the slashes after a URL scheme as "\/\/":
// moc reads a double slash inside a raw string as the start of a comment.

namespace {
// Marks a key to leave out of a patched object.
const QJsonValue kRemove = QJsonValue(QStringLiteral("<remove>"));

// Wraps the parsed document in one value type, so callers can hand objects and arrays alike to
// fromJson. Text that does not parse yields a null value instead of stopping the test here, so a
// typo in a table row shows up only through the caller's own expectation. Take care with rows
// expected to be refused, because broken JSON may be refused too, for the wrong reason.
QJsonValue parse(const QByteArray& json) {
    const auto doc = Json::parse(json);
    if (!doc)
        return QJsonValue();
    return doc->isArray() ? QJsonValue(doc->array()) : QJsonValue(doc->object());
}

// A complete chat row; `patch` replaces or removes keys (a key mapped to
// undefined is removed).
QJsonObject chatRow(const QJsonObject& patch = {}) {
    // The numbers within one object all differ (42, 7, 8, 3 and 40 here, 41 and 42 in the peer),
    // and so do the times. A decoder that mixes up two of these fields therefore fails
    // chatRowDecodesEveryField. Keep them distinct when adding keys.
    QJsonObject row{{"id", "c1"},
                    {"type", "private"},
                    {"title", "Title"},
                    {"avatar_url", "https://x/a"},
                    {"message_seq", 42},
                    {"pinned_message_id", 7},
                    {"my_pinned_message_id", 8},
                    {"last_message_at", "2025-03-01T09:30:15.250Z"},
                    {"last_message_preview", "hi"},
                    {"last_message_sender_name", "Ann"},
                    {"created_at", "2025-01-01T00:00:00.000Z"},
                    {"unread_count", 3},
                    {"muted_until", "2026-01-01T00:00:00Z"},
                    {"pinned_at", "2025-02-01T00:00:00Z"},
                    {"archived_at", QJsonValue::Null},
                    {"last_read_id", 40},
                    {"other_user",
                     QJsonObject{{"id", "u2"},
                                 {"username", "ann"},
                                 {"first_name", "Ann"},
                                 {"last_name", "Lee"},
                                 {"avatar_url", "https://x/u2"},
                                 {"last_seen_at", "2025-03-01T09:00:00Z"},
                                 {"last_seen_approx", "this_week"},
                                 {"is_online", true},
                                 {"last_read_id", 41},
                                 {"last_delivered_id", 42}}}};
    // The kRemove marker takes a key out, while a JSON null is inserted as null, so tests can tell
    // "missing" from "null". Patching is one level deep: a patch for other_user replaces the whole
    // peer object.
    for (auto it = patch.begin(); it != patch.end(); ++it) {
        if (it.value() == kRemove)
            row.remove(it.key());
        else
            row.insert(it.key(), it.value());
    }
    return row;
}

// Builds a complete peer with one key changed or removed. It is needed because chatRow cannot
// patch inside other_user. The result goes back in as a whole, as in chatRow({{"other_user",
// peerWith("is_online", 1)}}).
QJsonObject peerWith(const QString& key, const QJsonValue& value) {
    QJsonObject peer = chatRow().value("other_user").toObject();
    if (value == kRemove)
        peer.remove(key);
    else
        peer.insert(key, value);
    return peer;
}

// A refused row becomes a default item, so a test with a bad row reports wrong values instead of
// dereferencing an empty optional. Use it where decoding is not the thing under test.
ChatListItem decodeChat(const QJsonObject& row) {
    std::optional<ChatListItem> c = ChatListItem::fromJson(row);
    return c ? *c : ChatListItem{};
}

}  // namespace

// QtTest calls the private slots by name through the meta-object, so a new test needs no
// registration, but its table must be called exactly like the test plus _data. The env member is
// built together with the object and so exists before the first slot runs and until the last one
// has finished.
class TestRecords : public QObject {
    Q_OBJECT
    TestEnv env;

private slots:
    // QtTest runs this after each test function and after each table row, even when a check has
    // failed. chatDisplayName installs a provider that captures its local variables by reference,
    // so leaving it in place would let a later lookup use variables that no longer exist. Other
    // tests also count on there being no provider.
    void cleanup() { ContactNames::setProvider({}); }

    // ---- chat rows

    void chatRowDecodesEveryField() {
        QString error;
        const std::optional<ChatListItem> c = ChatListItem::fromJson(chatRow(), &error);
        // A failed check returns from the slot at once, so the dereferences below are reached only
        // with a decoded item. The decoder's own message is printed as the reason.
        QVERIFY2(c, qPrintable(error));
        QCOMPARE(c->id, "c1");
        QCOMPARE(c->type, "private");
        QCOMPARE(c->title, QString("Title"));
        QCOMPARE(c->avatarUrl, QString("https://x/a"));
        QCOMPARE(c->messageSeq, 42);
        QCOMPARE(c->pinnedMessageId, 7);
        QCOMPARE(c->myPinnedMessageId, 8);
        QCOMPARE(c->lastMessageAt, QString("2025-03-01T09:30:15.250Z"));
        QCOMPARE(c->lastMessagePreview, QString("hi"));
        QCOMPARE(c->lastMessageSenderName, QString("Ann"));
        QCOMPARE(c->createdAt, "2025-01-01T00:00:00.000Z");
        QCOMPARE(c->unreadCount, 3);
        QCOMPARE(c->mutedUntil, QString("2026-01-01T00:00:00Z"));
        QCOMPARE(c->pinnedAt, QString("2025-02-01T00:00:00Z"));
        // archived_at is null in the base row, and null decodes to an empty optional, not to an
        // empty string.
        QVERIFY(!c->archivedAt);
        QCOMPARE(c->lastReadId, 40);
        QVERIFY(c->otherUser);
        const OtherUser& p = *c->otherUser;
        QCOMPARE(p.id, "u2");
        QCOMPARE(p.username, QString("ann"));
        QCOMPARE(p.firstName, QString("Ann"));
        QCOMPARE(p.lastName, QString("Lee"));
        QCOMPARE(p.avatarUrl, QString("https://x/u2"));
        QCOMPARE(p.lastSeenAt, QString("2025-03-01T09:00:00Z"));
        QCOMPARE(p.lastSeenApprox, QString("this_week"));
        QCOMPARE(p.isOnline, true);
        QCOMPARE(p.lastReadId, 41);
        QCOMPARE(p.lastDeliveredId, 42);
    }

    void chatRowStrictness_data() {
        QTest::addColumn<QJsonObject>("row");
        QTest::addColumn<bool>("ok");
        QTest::newRow("complete") << chatRow() << true;
        // These keys are required, and null is no substitute for a value: both the absent key and
        // the null key refuse the row.
        for (const char* key : {"id", "type", "message_seq", "created_at", "unread_count", "last_read_id"}) {
            QTest::addRow("missing %s", key) << chatRow({{key, kRemove}}) << false;
            QTest::addRow("null %s", key) << chatRow({{key, QJsonValue::Null}}) << false;
        }
        // Types are not converted: a number is no id, and the text "42" is no sequence number even
        // though it could be read as one.
        QTest::newRow("id as number") << chatRow({{"id", 1}}) << false;
        QTest::newRow("message_seq as text") << chatRow({{"message_seq", "42"}}) << false;
        // A JSON number is not enough for an integer field. 4.5 is refused, not cut down to 4.
        QTest::newRow("message_seq fractional") << chatRow({{"message_seq", 4.5}}) << false;
        QTest::newRow("unread_count as bool") << chatRow({{"unread_count", true}}) << false;
        // Optional fields treat absent and null alike, but a value of the wrong type still refuses
        // the row. A title of 5 is an error, not a missing title.
        QTest::newRow("title missing") << chatRow({{"title", kRemove}}) << true;
        QTest::newRow("title null") << chatRow({{"title", QJsonValue::Null}}) << true;
        QTest::newRow("title as number") << chatRow({{"title", 5}}) << false;
        QTest::newRow("pinned_message_id as text") << chatRow({{"pinned_message_id", "7"}}) << false;
        QTest::newRow("other_user missing") << chatRow({{"other_user", kRemove}}) << true;
        QTest::newRow("other_user null") << chatRow({{"other_user", QJsonValue::Null}}) << true;
        QTest::newRow("other_user as text") << chatRow({{"other_user", "u2"}}) << false;
        // A peer may be absent, but once it is there its required keys must be too. One bad peer
        // refuses the whole chat row instead of leaving the chat without a peer.
        for (const char* key : {"id", "is_online", "last_read_id", "last_delivered_id"})
            QTest::addRow("peer without %s", key) << chatRow({{"other_user", peerWith(key, kRemove)}}) << false;
        QTest::newRow("peer is_online as 1") << chatRow({{"other_user", peerWith("is_online", 1)}}) << false;
        QTest::newRow("peer username null") << chatRow({{"other_user", peerWith("username", QJsonValue::Null)}}) << true;
        // Unknown keys are ignored, so the service can add fields without breaking the decoder.
        QTest::newRow("unknown keys") << chatRow({{"extra", QJsonArray{1, 2}}, {"client_id", "x"}}) << true;
    }
    void chatRowStrictness() {
        QFETCH(QJsonObject, row);
        QFETCH(bool, ok);
        QString error;
        QCOMPARE(ChatListItem::fromJson(row, &error).has_value(), ok);
        // The error text must be empty on success and filled on failure, so callers may rely on it
        // in both directions.
        QCOMPARE(error.isEmpty(), ok);
    }

    // One bad row refuses the whole list, so a caller gets either all chats or none. Here the
    // third row lacks created_at, and the two good rows before it are not returned.
    void chatListFailsAsAWhole() {
        QJsonArray list{chatRow(), chatRow({{"id", "c2"}}), chatRow({{"id", "c3"}, {"created_at", kRemove}})};
        QString error;
        QVERIFY(!ChatListItem::listFromJson(list, &error));
        // The message names the record's field, createdAt, and not the JSON key created_at.
        QVERIFY(error.contains("createdAt"));
        // With the bad row gone the same array decodes to two chats, which proves that this row
        // alone caused the refusal. The calls from here on leave out the error pointer, which is
        // optional.
        list.removeLast();
        const auto ok = ChatListItem::listFromJson(list);
        QVERIFY(ok);
        QCOMPARE(ok->size(), 2);
        // An object in place of an array is a failure, not an empty list.
        QVERIFY(!ChatListItem::listFromJson(QJsonObject{}));
    }

    void emptyPinTimeCountsAsPresent() {
        // An empty string is still a value: the field is set and holds "". Code that asks whether
        // a chat is pinned by testing for presence will therefore treat this one as pinned.
        const ChatListItem c = decodeChat(chatRow({{"pinned_at", ""}}));
        QVERIFY(c.pinnedAt.has_value());
        QCOMPARE(*c.pinnedAt, QString(""));
    }

    void chatEquality_data() {
        QTest::addColumn<QJsonObject>("other");
        QTest::addColumn<bool>("equal");
        QTest::newRow("same") << chatRow() << true;
        // The creation time is left out of the comparison, so two rows that differ in it alone are
        // equal. Code that compares items to find changes will not notice a new created_at.
        QTest::newRow("only created_at differs") << chatRow({{"created_at", "1999-01-01T00:00:00Z"}}) << true;
        // The comparison reaches into the peer, so a change of its online state or last seen time
        // makes the chat unequal too.
        QTest::newRow("peer online differs") << chatRow({{"other_user", peerWith("is_online", false)}}) << false;
        QTest::newRow("peer last seen differs")
            << chatRow({{"other_user", peerWith("last_seen_approx", "long_ago")}}) << false;
        QTest::newRow("no peer") << chatRow({{"other_user", kRemove}}) << false;
        // Absent and set differ, and the next row shows that empty and set differ as well.
        QTest::newRow("title absent vs set") << chatRow({{"title", kRemove}}) << false;
        QTest::newRow("title empty vs set") << chatRow({{"title", ""}}) << false;
        QTest::newRow("unread differs") << chatRow({{"unread_count", 4}}) << false;
        QTest::newRow("archived") << chatRow({{"archived_at", "2025-01-01T00:00:00Z"}}) << false;
        QTest::newRow("my pinned message absent") << chatRow({{"my_pinned_message_id", kRemove}}) << false;
    }
    void chatEquality() {
        QFETCH(QJsonObject, other);
        QFETCH(bool, equal);
        // No table row patches the id, so the two hashes have to match even where the items are
        // unequal. That is allowed for a hash; the reverse, equal items with different hashes,
        // would break lookups in hash containers.
        const ChatListItem a = decodeChat(chatRow());
        const ChatListItem b = decodeChat(other);
        QCOMPARE(a == b, equal);
        // The row hash follows the id alone.
        QCOMPARE(qHash(a), qHash(b));
    }

    // The peer's hash takes in more than its id, unlike the chat's: raising lastDeliveredId from
    // 42 to 43 has to change it. A peer used as a hash key must therefore not be modified while it
    // is stored.
    void peerEqualityAndHash() {
        const OtherUser a = *decodeChat(chatRow()).otherUser;
        OtherUser b = a;
        QVERIFY(a == b);
        QCOMPARE(qHash(a), qHash(b));
        b.lastDeliveredId = 43;
        QVERIFY(!(a == b));
        QVERIFY(qHash(a) != qHash(b));
        // The copy is restored first, so that lastSeenAt is the only difference left. Without this
        // line the 43 set above would already make the two unequal and the last check would prove
        // nothing.
        b = a;
        b.lastSeenAt.reset();
        QVERIFY(!(a == b));
    }

    // The table fixes the order in which a chat's name is chosen. A saved chat uses the title
    // passed in, or a translated default. Other chats try the contact name, then the chat title,
    // then the peer's own names, and a chat with neither title nor peer gets a translated word.
    void chatDisplayName_data() {
        QTest::addColumn<QJsonObject>("row");
        QTest::addColumn<QString>("contactName");  // "-" = not a contact
        QTest::addColumn<QVariant>("savedTitle");  // invalid = absent
        QTest::addColumn<QString>("expected");
        const QJsonObject noPeer = chatRow({{"other_user", kRemove}, {"type", "group"}});
        const QJsonObject bare = chatRow({{"title", kRemove}});
        QTest::newRow("saved with title") << chatRow({{"type", "saved"}}) << "Friend" << QVariant("Notes") << "Notes";
        // An empty saved title is used as it stands; only an absent one falls back to the
        // translated text. QVariant("") is valid and so counts as given, while QVariant() is
        // invalid and means absent.
        QTest::newRow("saved with empty title") << chatRow({{"type", "saved"}}) << "Friend" << QVariant("") << "";
        QTest::newRow("saved without title") << chatRow({{"type", "saved"}}) << "Friend" << QVariant()
                                             << L10n::shared().localized("saved_messages");
        QTest::newRow("contact name beats title") << chatRow() << "Best friend" << QVariant() << "Best friend";
        // Contact names are trimmed, line breaks included, and one that is blank after trimming
        // counts as no name, so the next row falls through to the chat title.
        QTest::newRow("contact name trimmed") << chatRow() << "  Bo \n" << QVariant() << "Bo";
        QTest::newRow("blank contact name") << chatRow() << " \t\n " << QVariant() << "Title";
        QTest::newRow("title without contact") << chatRow() << "-" << QVariant() << "Title";
        // Chat titles follow a different rule from contact names: they are not trimmed, so two
        // blanks are kept as the name. Only a truly empty title is passed over, as the next row
        // shows by reaching the peer's username.
        QTest::newRow("title of blanks kept") << chatRow({{"title", "  "}}) << "-" << QVariant() << "  ";
        QTest::newRow("empty title, peer name") << chatRow({{"title", ""}}) << "-" << QVariant() << "ann";
        QTest::newRow("group empty title") << chatRow({{"type", "group"}, {"title", ""}, {"other_user", kRemove}})
                                           << "-" << QVariant() << L10n::shared().localized("chat");
        QTest::newRow("group title") << noPeer << "-" << QVariant() << "Title";
        // With no title, username, first name or last name there is nothing left to show, and the
        // name becomes the fixed word "User".
        QTest::newRow("peer without names")
            << chatRow({{"title", kRemove},
                        {"other_user", QJsonObject{{"id", "u9"},
                                                   {"is_online", false},
                                                   {"last_read_id", 0},
                                                   {"last_delivered_id", 0}}}})
            << "-" << QVariant() << "User";
        // An empty username is skipped in favour of the first name. The missing last name leaves
        // no trailing space: the result is "Ann", not "Ann ".
        QTest::newRow("peer first name only")
            << chatRow({{"title", kRemove},
                        {"other_user", QJsonObject{{"id", "u9"},
                                                   {"username", ""},
                                                   {"first_name", "Ann"},
                                                   {"is_online", false},
                                                   {"last_read_id", 0},
                                                   {"last_delivered_id", 0}}}})
            << "-" << QVariant() << "Ann";
        // Blank first and last names count as none once they are joined and trimmed, so this peer
        // ends up like one without names.
        QTest::newRow("peer blank names")
            << chatRow({{"title", kRemove},
                        {"other_user", QJsonObject{{"id", "u9"},
                                                   {"first_name", " "},
                                                   {"last_name", " "},
                                                   {"is_online", false},
                                                   {"last_read_id", 0},
                                                   {"last_delivered_id", 0}}}})
            << "-" << QVariant() << "User";
        QTest::newRow("no title, peer username") << bare << "-" << QVariant() << "ann";
    }
    void chatDisplayName() {
        QFETCH(QJsonObject, row);
        QFETCH(QString, contactName);
        QFETCH(QVariant, savedTitle);
        QFETCH(QString, expected);
        QStringList asked;
        // The provider stands in for the contact list: it records each id it is asked for and
        // answers with the row's contact name, or with nothing when the column holds "-". It must
        // be installed before displayName is called, since the lookup happens inside that call.
        ContactNames::setProvider([&](const QString& id) -> std::optional<QString> {
            asked << id;
            if (contactName == "-")
                return std::nullopt;
            return contactName;
        });
        const ChatListItem c = decodeChat(row);
        const std::optional<QString> saved = savedTitle.isValid() ? std::optional<QString>(savedTitle.toString())
                                                                  : std::nullopt;
        // The name is computed for two different first arguments and must come out the same, so in
        // these rows that argument has no influence on the result. Both calls add to the ids
        // recorded in asked, and a chat without a peer must cause no lookup at all: "?" matches no
        // id used here.
        QCOMPARE(c.displayName(QStringLiteral("me"), saved), expected);
        QCOMPARE(c.displayName(QStringLiteral("someone else"), saved), expected);
        // The contact list is asked about the peer only.
        for (const QString& id : asked)
            QCOMPARE(id, c.otherUser ? c.otherUser->id : QString("?"));
    }

    // Relies on cleanup having removed the provider that chatDisplayName installs. A missing
    // provider acts like an empty contact list, and the chat falls back to its own title.
    void withoutProviderNoCustomNames() {
        QVERIFY(!ContactNames::customName("u2"));
        QCOMPARE(decodeChat(chatRow()).displayName("me"), "Title");
    }

    void memberDecodingAndName_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("name");
        // The name column is compared only when decoding succeeds, so the rows expected to fail
        // leave it empty.
        QTest::newRow("full") << QByteArray(R"({"user_id":"u1","username":"bob","role":"admin","is_online":true,
            "last_read_id":5,"joined_at":"2025-01-01T00:00:00Z"})") << true << "bob";
        QTest::newRow("minimal") << QByteArray(R"({"user_id":"u1","role":"member"})") << true << "User";
        // First and last name are joined with a single space when there is no username.
        QTest::newRow("names") << QByteArray(R"({"user_id":"u1","role":"member","first_name":"Bo","last_name":"Ek"})")
                               << true << "Bo Ek";
        QTest::newRow("no role") << QByteArray(R"({"user_id":"u1"})") << false << "";
        QTest::newRow("no user id") << QByteArray(R"({"role":"member"})") << false << "";
        QTest::newRow("online as text") << QByteArray(R"({"user_id":"u1","role":"member","is_online":"yes"})")
                                        << false << "";
        // A null is_online is accepted here because the field is optional for a member, whereas a
        // chat's peer must carry it.
        QTest::newRow("optional nulls") << QByteArray(R"({"user_id":"u1","role":"member","is_online":null,
            "last_read_id":null,"username":null})") << true << "User";
    }
    void memberDecodingAndName() {
        QFETCH(QByteArray, json);
        QFETCH(bool, ok);
        QFETCH(QString, name);
        const std::optional<ChatMember> m = ChatMember::fromJson(parse(json));
        QCOMPARE(m.has_value(), ok);
        if (m)
            QCOMPARE(m->displayName(), name);
    }

    // ---- folders

    void folderDecoding_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("ok");
        // The other rows are made by editing this text. replace changes a byte array in place, so
        // each row starts from a fresh copy. A pattern that is not found leaves the text as it
        // was, and the row would then quietly test the complete folder, so patterns must follow
        // any change to this text.
        const QByteArray full = R"({"id":"f1","user_id":"u1","title":"Work","icon":"briefcase","position":2,
            "include_private":true,"include_groups":false,"exclude_muted":true,"exclude_read":false,
            "exclude_archived":true,"created_at":"2025-01-01T00:00:00Z","updated_at":"2025-01-02T00:00:00Z",
            "included_chat_ids":["a"],"excluded_chat_ids":[],"pinned_chat_ids":["c","a"]})";
        QTest::newRow("full") << full << true;
        QTest::newRow("icon missing") << QByteArray(full).replace(R"("icon":"briefcase",)", "") << true;
        QTest::newRow("icon null") << QByteArray(full).replace(R"("briefcase")", "null") << true;
        // The pattern starts with the comma in front of the key. Leaving that comma behind would
        // give invalid JSON, and the row would no longer test a missing key.
        QTest::newRow("pinned missing") << QByteArray(full).replace(R"(,"pinned_chat_ids":["c","a"])", "") << false;
        QTest::newRow("pinned null") << QByteArray(full).replace(R"(["c","a"])", "null") << false;
        // One element of the wrong type refuses the list, and with it the folder; the number is
        // neither skipped nor turned into text.
        QTest::newRow("pinned holds a number") << QByteArray(full).replace(R"(["c","a"])", R"(["c",1])") << false;
        QTest::newRow("position as text") << QByteArray(full).replace(R"("position":2)", R"("position":"2")")
                                          << false;
        QTest::newRow("switch missing") << QByteArray(full).replace(R"("exclude_read":false,)", "") << false;
        // The switches take real booleans only, so 0 does not pass for false.
        QTest::newRow("switch as number") << QByteArray(full).replace(R"("exclude_read":false)", R"("exclude_read":0)")
                                          << false;
    }
    void folderDecoding() {
        QFETCH(QByteArray, json);
        QFETCH(bool, ok);
        const std::optional<ChatFolder> f = ChatFolder::fromJson(parse(json));
        QCOMPARE(f.has_value(), ok);
        // The folder list fails with any one folder.
        const QJsonValue good = parse(QByteArray(R"({"id":"f0","user_id":"u1","title":"A","position":0,
            "include_private":true,"include_groups":true,"exclude_muted":false,"exclude_read":false,
            "exclude_archived":false,"created_at":"x","updated_at":"y","included_chat_ids":[],
            "excluded_chat_ids":[],"pinned_chat_ids":[]})"));
        // A good folder stands first, so the list can fail only because of the second one. When
        // that one decodes as well, the list must succeed.
        QCOMPARE(ChatFolder::listFromJson(QJsonArray{good, parse(json)}).has_value(), ok);
        // The rows without an icon also decode but hold no "briefcase", so they skip this block.
        // The pinned ids must keep the order they arrive in: "c" before "a", not sorted.
        if (ok && json.contains("briefcase")) {
            QCOMPARE(f->icon, QString("briefcase"));
            QCOMPARE(f->pinnedChatIds, QStringList({"c", "a"}));
            QCOMPARE(f->position, 2);
            QVERIFY(f->includePrivate && !f->includeGroups && f->excludeMuted && !f->excludeRead && f->excludeArchived);
        }
    }

    // Folders are equal when their ids are equal, whatever their title or position. Chats work
    // differently, so a changed folder cannot be found with ==; compare its fields instead.
    void foldersCompareById() {
        ChatFolder a;
        a.id = "f1";
        a.title = "One";
        ChatFolder b = a;
        b.title = "Two";
        b.position = 9;
        QVERIFY(a == b);
        QCOMPARE(qHash(a), qHash(b));
        b.id = "f2";
        QVERIFY(!(a == b));
    }

    // A field that was never set is left out of the body, while false, an empty list and an empty
    // title are sent. That lets a caller clear a value without touching the others. The expected
    // texts have their keys in alphabetical order, whatever order the fields were assigned in.
    void folderInputBody_data() {
        QTest::addColumn<int>("which");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("title only") << 0 << QByteArray(R"({"title":"Work"})");
        QTest::newRow("empty title still sent") << 1 << QByteArray(R"({"title":""})");
        QTest::newRow("false and empty list sent")
            << 2 << QByteArray(R"({"exclude_muted":false,"pinned_chat_ids":[],"title":"Work"})");
        QTest::newRow("everything")
            << 3
            << QByteArray(R"({"exclude_archived":true,"exclude_muted":true,"exclude_read":false,)"
                          R"("excluded_chat_ids":["b"],"icon":"star","include_groups":false,"include_private":true,)"
                          R"("included_chat_ids":["a","c"],"pinned_chat_ids":["c"],"position":3,"title":"Work"})");
    }
    void folderInputBody() {
        QFETCH(int, which);
        QFETCH(QByteArray, expected);
        ChatFolderInput in;
        in.title = which == 1 ? QString("") : QString("Work");
        if (which == 2) {
            in.excludeMuted = false;
            // Assigning an empty list is not the same as leaving the field alone: it produces
            // "pinned_chat_ids":[], whereas the title-only row produces no such key.
            in.pinnedChatIds = QStringList();
        }
        if (which == 3) {
            in.icon = "star";
            in.position = 3;
            in.includePrivate = true;
            in.includeGroups = false;
            in.excludeMuted = true;
            in.excludeRead = false;
            in.excludeArchived = true;
            in.includedChatIds = QStringList{"a", "c"};
            in.excludedChatIds = QStringList{"b"};
            in.pinnedChatIds = QStringList{"c"};
        }
        QCOMPARE(Json::compact(in.asDictionary()), expected);
    }

    // ---- messages

    void messageDecoding_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("ok");
        QTest::newRow("minimal") << QByteArray(R"({"id":1,"chat_id":"c","media":[],"created_at":"t"})") << true;
        // The media list is required even for a plain text message. It may be empty, but a missing
        // key, a null or an object is refused.
        QTest::newRow("no media key") << QByteArray(R"({"id":1,"chat_id":"c","created_at":"t"})") << false;
        QTest::newRow("media null") << QByteArray(R"({"id":1,"chat_id":"c","media":null,"created_at":"t"})") << false;
        QTest::newRow("media not a list") << QByteArray(R"({"id":1,"chat_id":"c","media":{},"created_at":"t"})")
                                          << false;
        QTest::newRow("attachment without type")
            << QByteArray(R"({"id":1,"chat_id":"c","media":[{"url":"u"}],"created_at":"t"})") << false;
        // An attachment's size has to be a whole number, while its dimensions may be fractional:
        // messageDecodesEveryFieldAndNoLocalOnes accepts a height of 480.5.
        QTest::newRow("attachment size fractional")
            << QByteArray(R"({"id":1,"chat_id":"c","media":[{"url":"u","type":"t","size":1.5}],"created_at":"t"})")
            << false;
        QTest::newRow("attachment width as text")
            << QByteArray(R"({"id":1,"chat_id":"c","media":[{"url":"u","type":"t","width":"1"}],"created_at":"t"})")
            << false;
        QTest::newRow("no id") << QByteArray(R"({"chat_id":"c","media":[],"created_at":"t"})") << false;
        QTest::newRow("id as text") << QByteArray(R"({"id":"1","chat_id":"c","media":[],"created_at":"t"})") << false;
        QTest::newRow("no created_at") << QByteArray(R"({"id":1,"chat_id":"c","media":[]})") << false;
        // A reply may be absent or null, but when it is there it needs its id, and without it the
        // whole message is refused.
        QTest::newRow("reply without id")
            << QByteArray(R"({"id":1,"chat_id":"c","media":[],"created_at":"t","reply_to":{"text":"x"}})") << false;
        QTest::newRow("sender as text")
            << QByteArray(R"({"id":1,"chat_id":"c","media":[],"created_at":"t","sender":"bob"})") << false;
        QTest::newRow("deleted as text")
            << QByteArray(R"({"id":1,"chat_id":"c","media":[],"created_at":"t","deleted":"yes"})") << false;
        QTest::newRow("optional nulls")
            << QByteArray(R"({"id":1,"chat_id":"c","media":[],"created_at":"t","text":null,"sender":null,
                "reply_to":null,"deleted":null,"sender_id":null})") << true;
    }
    void messageDecoding() {
        QFETCH(QByteArray, json);
        QFETCH(bool, ok);
        QCOMPARE(Message::fromJson(parse(json)).has_value(), ok);
        // The first message is always good, so the list result depends on the row under test
        // alone: a single refused message refuses the list.
        QCOMPARE(Message::listFromJson(QJsonArray{parse(R"({"id":2,"chat_id":"c","media":[],"created_at":"t"})"),
                                                  parse(json)})
                     .has_value(),
                 ok);
    }

    void messageDecodesEveryFieldAndNoLocalOnes() {
        // The id is -(2^53 + 1), one step beyond the range in which a double holds every integer.
        // Passing it through a double would round it to -9007199254740992, so the test fails if
        // the id takes that path. The text also carries forwarded_from_id and client_id with real
        // values, so the last two checks show that these are ignored and not just missing.
        const QByteArray json = R"({"id":-9007199254740993,"chat_id":"c1","sender_id":"u1","text":"hi",
            "media":[{"url":"https:\/\/m/a.jpg","thumb_url":"https:\/\/m/t.jpg","type":"image/jpeg","name":"a.jpg",
                      "size":123,"width":640,"height":480.5,"duration":null}],
            "reply_to_message_id":5,"reply_to":{"id":5,"text":"q","sender_name":"Bo"},
            "forwarded_from_name":"Cy","forwarded_from_id":"u7","client_id":"cid","edited_at":"e",
            "deleted_at":null,"deleted":false,"sender":{"username":"ann","avatar_url":"av"},"created_at":"t"})";
        QString error;
        const std::optional<Message> m = Message::fromJson(parse(json), &error);
        QVERIFY2(m, qPrintable(error));
        QCOMPARE(m->id, Q_INT64_C(-9007199254740993));
        QCOMPARE(m->chatId, "c1");
        QCOMPARE(m->senderId, QString("u1"));
        QCOMPARE(m->text, QString("hi"));
        QCOMPARE(m->media.size(), 1);
        const MediaItem& a = m->media.first();
        QCOMPARE(a.url, "https://m/a.jpg");
        QCOMPARE(a.thumbUrl, QString("https://m/t.jpg"));
        QCOMPARE(a.type, "image/jpeg");
        QCOMPARE(a.size, 123);
        QCOMPARE(a.width, 640.0);
        QCOMPARE(a.height, 480.5);
        QVERIFY(!a.duration);
        QCOMPARE(m->replyToMessageId, 5);
        // The extra parentheses are required: QCOMPARE is a macro, and the commas inside the
        // braces would otherwise be taken as separators between its arguments.
        QCOMPARE(m->replyTo, (ReplyTo{5, QString("q"), QString("Bo")}));
        QCOMPARE(m->forwardedFromName, QString("Cy"));
        QCOMPARE(m->editedAt, QString("e"));
        QVERIFY(!m->deletedAt);
        QCOMPARE(m->deleted, false);
        QCOMPARE(m->sender, (MessageSender{QString("ann"), std::nullopt, std::nullopt, QString("av")}));
        QCOMPARE(m->createdAt, "t");
        // Only this device sets these two.
        QVERIFY(!m->forwardedFromId);
        QVERIFY(!m->clientId);
    }

    // The file name comes from the name field or, when that is absent or empty, from the last part
    // of the URL's path. The extension, the track name and the display name follow from it. Audio
    // is recognized by MIME type or by extension, so the two can disagree.
    void attachmentKinds_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<bool>("audio");
        QTest::addColumn<bool>("voice");
        QTest::addColumn<QString>("track");
        QTest::addColumn<QString>("display");
        QTest::newRow("voice by name") << QByteArray(R"({"url":"https:\/\/m/x","type":"audio/mp4","name":"voice.m4a"})")
                                       << "m4a" << true << true << "voice" << "voice.m4a";
        QTest::newRow("music") << QByteArray(R"({"url":"https:\/\/m/x","type":"audio/mpeg","name":"song.mp3"})")
                               << "mp3" << true << false << "song" << "song.mp3";
        QTest::newRow("audio by upper-case extension")
            << QByteArray(R"({"url":"https:\/\/m/x","type":"application/octet-stream","name":"Track.FLAC"})") << "flac"
            << true << false << "Track" << "Track.FLAC";
        // For unnamed audio the mere presence of a duration marks a voice note, so zero counts
        // too. The next row has no duration and is music.
        QTest::newRow("unnamed with zero duration")
            << QByteArray(R"({"url":"https:\/\/m/rec.ogg","type":"audio/ogg","duration":0})") << "ogg" << true << true
            << "rec" << "rec.ogg";
        // The name taken from the URL is percent-decoded, so %20 becomes a space.
        QTest::newRow("unnamed without duration")
            << QByteArray(R"({"url":"https:\/\/m/dir/My%20Song.mp3","type":"audio/mpeg"})") << "mp3" << true << false
            << "My Song" << "My Song.mp3";
        QTest::newRow("empty name falls back to url")
            << QByteArray(R"({"url":"https:\/\/m/a.wav","type":"audio/wav","name":"","duration":3})") << "wav" << true
            << true << "a" << "a.wav";
        // A given name outweighs the duration: named audio is music unless the name itself marks a
        // voice note, as voice.m4a does.
        QTest::newRow("named audio with duration is music")
            << QByteArray(R"({"url":"https:\/\/m/x","type":"audio/mpeg","name":"talk.mp3","duration":4})") << "mp3"
            << true << false << "talk" << "talk.mp3";
        // The MIME type does not veto the name: an image called voice.m4a counts as audio through
        // its extension and as a voice note through its name.
        QTest::newRow("image named like a voice note")
            << QByteArray(R"({"url":"https:\/\/m/x","type":"image/png","name":"voice.m4a"})") << "m4a" << true << true
            << "voice" << "voice.m4a";
        // A dot in first place starts the name, not an extension. ".mp3" therefore has no
        // extension, and with a neutral MIME type it is not audio either. The next row is audio
        // through its type alone.
        QTest::newRow("leading dot is no extension")
            << QByteArray(R"({"url":"https:\/\/m/x","type":"application/octet-stream","name":".mp3"})") << "" << false
            << false << ".mp3" << ".mp3";
        QTest::newRow("leading dot, audio type")
            << QByteArray(R"({"url":"https:\/\/m/x","type":"audio/mpeg","name":".mp3"})") << "" << true << false
            << ".mp3" << ".mp3";
        QTest::newRow("pdf") << QByteArray(R"({"url":"https:\/\/m/r","type":"application/pdf","name":"report.pdf"})")
                             << "pdf" << false << false << "report" << "report.pdf";
        // Only the part after the last dot is the extension, so a.tar.gz gives "gz" and the track
        // name "a.tar".
        QTest::newRow("two dots") << QByteArray(R"({"url":"u","type":"application/gzip","name":"a.tar.gz"})") << "gz"
                                  << false << false << "a.tar" << "a.tar.gz";
        // A URL that cannot be read gives no name at all: the track name stays empty, while the
        // display name falls back to the translated word for a file.
        QTest::newRow("unreadable url")
            << QByteArray(R"({"url":"http:\/\/exa mple.com/%zz","type":"application/pdf"})") << "" << false << false
            << "" << "file";
        QTest::newRow("empty url") << QByteArray(R"({"url":"","type":"audio/mpeg"})") << "" << true << false << ""
                                   << "file";
        QTest::newRow("uploading placeholder") << QByteArray(R"({"url":"uploading","type":"image/jpeg"})") << ""
                                               << false << false << "uploading" << "uploading";
        // The query is not part of the file name. Reading the URL as plain text would end in .mp3
        // here instead of .opus.
        QTest::newRow("url with query") << QByteArray(R"({"url":"https:\/\/m/a/b.opus?x=1.mp3","type":"x/y"})")
                                        << "opus" << true << false << "b" << "b.opus";
    }
    void attachmentKinds() {
        QFETCH(QByteArray, json);
        QFETCH(QString, extension);
        QFETCH(bool, audio);
        QFETCH(bool, voice);
        QFETCH(QString, track);
        QFETCH(QString, display);
        const std::optional<MediaItem> m = MediaItem::fromJson(parse(json));
        QVERIFY(m);
        QCOMPARE(m->fileExtension(), extension);
        QCOMPARE(m->isAudioType(), audio);
        QCOMPARE(m->isVoice(), voice);
        QCOMPARE(m->trackName(), track);
        // The fallback name is the string table's text of "file".
        QCOMPARE(m->displayName(), display == QLatin1String("file") ? L10n::shared().localized(display) : display);
    }

    void previewAndBubbleText_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("preview");
        QTest::addColumn<QString>("bubble");
        // Completes a message around a fragment. The fixed part has no media key, so a fragment
        // has to bring its own, and it must begin with a comma to continue the object.
        auto msg = [](const char* extra) {
            return QByteArray(R"({"id":1,"chat_id":"c","created_at":"t")") + extra + "}";
        };
        const char* photo = R"({"url":"https:\/\/m/p.jpg","type":"image/jpeg"})";
        QTest::newRow("text") << msg(R"(,"text":"  hi  ","media":[])") << "  hi  " << "  hi  ";
        QTest::newRow("deleted flag") << msg(R"(,"text":"x","deleted":true,"media":[])") << L10n::shared().localized("message_deleted")
                                      << L10n::shared().localized("message_deleted");
        // Either mark is enough: a deletion time hides the text even when the flag says false. The
        // next row shows that the time only has to be present, so an empty string also counts.
        QTest::newRow("deletion time, flag false")
            << msg(R"(,"text":"x","deleted":false,"deleted_at":"t2","media":[])") << L10n::shared().localized("message_deleted")
            << L10n::shared().localized("message_deleted");
        QTest::newRow("empty deletion time") << msg(R"(,"text":"x","deleted_at":"","media":[])") << L10n::shared().localized("message_deleted")
                                             << L10n::shared().localized("message_deleted");
        QTest::newRow("neither mark") << msg(R"(,"text":"x","media":[])") << "x" << "x";
        QTest::newRow("text beats photo") << msg(QByteArray(R"(,"text":"look","media":[)") + photo + "]") << "look"
                                          << "look";
        // Empty text gives way to the attachment in the list preview, but the bubble text stays
        // empty, since it does not describe media.
        QTest::newRow("empty text and photo") << msg(QByteArray(R"(,"text":"","media":[)") + photo + "]")
                                              << "[" + L10n::shared().localized("photo") + "]" << "";
        QTest::newRow("nothing") << msg(R"(,"media":[])") << "" << "";
        QTest::newRow("voice") << msg(R"(,"media":[{"url":"u","type":"audio/mp4","name":"voice.m4a"}])")
                               << "[" + L10n::shared().localized("voice_message") + "]" << "";
        // Music is previewed by its track name, so song.mp3 appears as "song" after the symbol,
        // whereas other named files keep their extension.
        QTest::newRow("music") << msg(R"(,"media":[{"url":"u","type":"audio/mpeg","name":"song.mp3"}])")
                               << QString::fromUtf8("\xF0\x9F\x8E\xB5 song") << "";
        QTest::newRow("flac as octet stream")
            << msg(R"(,"media":[{"url":"u","type":"application/octet-stream","name":"Track.FLAC"}])")
            << QString::fromUtf8("\xF0\x9F\x8E\xB5 Track") << "";
        QTest::newRow("unnamed music from url") << msg(R"(,"media":[{"url":"https:\/\/m/d/tune.mp3","type":"audio/mpeg"}])")
                                                << QString::fromUtf8("\xF0\x9F\x8E\xB5 tune") << "";
        // The preview tests for a voice note before it looks at the image type, so the file name
        // wins here as well.
        QTest::newRow("image named voice.m4a")
            << msg(R"(,"media":[{"url":"u","type":"image/png","name":"voice.m4a"}])") << "[" + L10n::shared().localized("voice_message") + "]" << "";
        QTest::newRow("video") << msg(R"(,"media":[{"url":"u","type":"video/mp4","name":"clip.mp4"}])") << "[" + L10n::shared().localized("video") + "]"
                               << "";
        QTest::newRow("named file") << msg(R"(,"media":[{"url":"u","type":"application/pdf","name":"report.pdf"}])")
                                    << "report.pdf" << "";
        // The URL "u" would serve as a display name, but the preview does not use it: a file
        // without a name field is shown as the translated word in brackets.
        QTest::newRow("unnamed file") << msg(R"(,"media":[{"url":"u","type":"application/pdf"}])") << "[" + L10n::shared().localized("file") + "]" << "";
        // The photo in second place has no effect on the preview, so the order of the media list
        // matters.
        QTest::newRow("only the first attachment counts")
            << msg(QByteArray(R"(,"media":[{"url":"u","type":"application/pdf","name":"a.pdf"},)") + photo + "]")
            << "a.pdf" << "";
    }
    void previewAndBubbleText() {
        QFETCH(QByteArray, json);
        QFETCH(QString, preview);
        QFETCH(QString, bubble);
        const std::optional<Message> m = Message::fromJson(parse(json));
        QVERIFY(m);
        QCOMPARE(m->listPreview(), preview);
        QCOMPARE(m->displayText(), bubble);
    }

    void senderName_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("name");
        QTest::newRow("username") << QByteArray(R"({"username":"bob","first_name":"B"})") << "bob";
        // Only an empty username is passed over. A single space is kept and shown, even though a
        // first name is available.
        QTest::newRow("blank username kept") << QByteArray(R"({"username":" ","first_name":"B"})") << " ";
        QTest::newRow("empty username") << QByteArray(R"({"username":"","first_name":"Bo","last_name":"Ek"})")
                                        << "Bo Ek";
        QTest::newRow("last name only") << QByteArray(R"({"last_name":"Ek"})") << "Ek";
        // Trimming is narrower here than for contact names: tabs go but a line break stays, so
        // "\tBo\n" becomes "Bo\n". Using one trimming function for both would break one of the two
        // tests.
        QTest::newRow("tabs trimmed, line break kept") << QByteArray(R"({"first_name":"\tBo\n"})") << "Bo\n";
        // All fields of a sender are optional, so an empty object decodes and is shown as "User".
        QTest::newRow("nothing") << QByteArray(R"({})") << "User";
        QTest::newRow("avatar only") << QByteArray(R"({"avatar_url":"a"})") << "User";
    }
    void senderName() {
        QFETCH(QByteArray, json);
        QFETCH(QString, name);
        const std::optional<MessageSender> s = MessageSender::fromJson(parse(json));
        QVERIFY(s);
        QCOMPARE(s->displayName(), name);
    }
};

// Runs the tests with a core application only, so no display is needed. The include below brings
// in the meta-object code for TestRecords, which a Q_OBJECT class defined in a source file needs,
// and it has to come after the class.
QTEST_GUILESS_MAIN(TestRecords)
#include "tst_records.moc"
