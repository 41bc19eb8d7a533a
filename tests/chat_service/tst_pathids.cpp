#include <QtTest>

#include "chat_service/chatservice.h"
#include "contacts/contactsstore.h"
#include "platform/clock.h"
#include "platform/config.h"
#include "session/authservice.h"
#include "support/sessionfixture.h"
#include "support/testenv.h"
#include "support/testserver.h"

// Ids from the service or a link end up in request paths. Whatever they hold,
// every operation sends each one as exactly one segment, the rest of its path
// intact: no id can address another route (say "../users/profile", the
// account itself) or lose characters on the way.
namespace {
struct Sent {
    QString method;
    QString rawPath;
};

// Splits a raw request path around the one segment an id must fill.
bool holdsOneSegment(const QString& rawPath, const QString& prefix, const QString& suffix, QString* segment) {
    if (!rawPath.startsWith(prefix) || !rawPath.endsWith(suffix) || rawPath.size() < prefix.size() + suffix.size())
        return false;
    *segment = rawPath.mid(prefix.size(), rawPath.size() - prefix.size() - suffix.size());
    return !segment->isEmpty() && !segment->contains(QLatin1Char('/')) && !segment->contains(QLatin1Char('?')) &&
           !segment->contains(QLatin1Char('#'));
}
}  // namespace

class TestPathIds : public QObject {
    Q_OBJECT
    TestEnv env;
    TestServer server;

    // The first request since the journal was cleared.
    Sent firstSent() {
        const QJsonArray j = server.journal();
        if (j.isEmpty())
            return {};
        const QJsonObject e = j.first().toObject();
        return {e.value("method").toString(), e.value("raw_path").toString()};
    }

private slots:
    void initTestCase() {
        QVERIFY(server.start());
        Clock::setScale(0.01);
    }

    void everyOperationSendsTheIdAsOneSegment_data() {
        QTest::addColumn<QString>("id");
        // A dot and one character that travels encoded (".?", ".ü") is a
        // segment the network stack would drop, as it drops ".r".
        for (const char* id : {".", "..", ".r", "..r", ".hidden", ".?", ".#", ". ", ".ü", ".%", "./", ".😀",
                               "../users/profile", "../users/profile#", "a/b", "a%2Fb", "?x", "#x", "a b", "ü", "😀"})
            QTest::newRow(id) << QString::fromUtf8(id);
    }
    void everyOperationSendsTheIdAsOneSegment() {
        QFETCH(QString, id);
        server.reset();
        env.reset();
        SessionFixture::signIn(server, QStringLiteral("pathuser"));
        ChatService chat(env.path() + QStringLiteral("/store.sqlite"));
        AuthService auth;
        QTRY_VERIFY(!auth.isRestoringSession());
        const QString other = QStringLiteral("c1");
        // Archiving works on a listed chat (and unarchiving on the archive it
        // then moved to).
        ChatListItem listed;
        listed.id = id;
        listed.type = QStringLiteral("group");
        listed.title = QStringLiteral("Listed");
        listed.createdAt = QStringLiteral("2024-01-01T00:00:00Z");
        chat.setChats({listed});

        struct Operation {
            const char* name;
            const char* method;
            QString prefix;
            QString suffix;
            std::function<void()> run;
            bool trims = false;  // takes a typed name: blanks around it go
        };
        ChatFolderInput folder;
        folder.title = QStringLiteral("Work");
        ContactsStore contacts;
        const QList<Operation> operations{
            {"leave", "POST", "/api/chats/", "/leave", [&] { QCoro::waitFor(chat.leaveChat(id)); }},
            {"archive", "POST", "/api/chats/", "/archive", [&] { QCoro::waitFor(chat.archiveChat(id)); }},
            {"unarchive", "DELETE", "/api/chats/", "/archive", [&] { QCoro::waitFor(chat.unarchiveChat(id)); }},
            {"mute", "POST", "/api/chats/", "/mute", [&] { QCoro::waitFor(chat.muteChat(id, QStringLiteral("1h"))); }},
            {"unmute", "DELETE", "/api/chats/", "/mute", [&] { QCoro::waitFor(chat.unmuteChat(id)); }},
            {"pin", "POST", "/api/chats/", "/pin", [&] { QCoro::waitFor(chat.pinChat(id)); }},
            {"unpin", "DELETE", "/api/chats/", "/pin", [&] { QCoro::waitFor(chat.unpinChat(id)); }},
            {"update", "PATCH", "/api/chats/", "",
             [&] { QCoro::waitFor(chat.updateChat(id, QStringLiteral("T"), std::nullopt)); }},
            {"group picture", "POST", "/api/chats/", "/avatar",
             [&] { QCoro::waitFor(chat.uploadGroupAvatar(id, QByteArray("\xff\xd8\xff\xd9", 4))); }},
            {"messages", "GET", "/api/chats/", "/messages",
             [&] { QCoro::waitFor(chat.fetchMessages(id, std::nullopt, std::nullopt)); }},
            {"members", "GET", "/api/chats/", "/members", [&] { QCoro::waitFor(chat.fetchMembers(id)); }},
            {"add member", "POST", "/api/chats/", "/members",
             [&] { QCoro::waitFor(chat.addMember(id, QStringLiteral("u1"))); }},
            {"remove member (chat)", "DELETE", "/api/chats/", "/members/u1",
             [&] { QCoro::waitFor(chat.removeMember(id, QStringLiteral("u1"))); }},
            {"remove member (user)", "DELETE", "/api/chats/c1/members/", "",
             [&] { QCoro::waitFor(chat.removeMember(other, id)); }},
            {"member role", "PATCH", "/api/chats/c1/members/", "",
             [&] { QCoro::waitFor(chat.setMemberRole(other, id, QStringLiteral("admin"))); }},
            {"schedule", "POST", "/api/chats/", "/scheduled",
             [&] {
                 QCoro::waitFor(chat.scheduleMessage(id, QStringLiteral("later"), std::nullopt,
                                                     QDateTime::currentDateTimeUtc().addDays(1), false));
             }},
            {"update folder", "PATCH", "/api/folders/", "", [&] { QCoro::waitFor(chat.updateFolder(id, folder)); }},
            {"delete folder", "DELETE", "/api/folders/", "", [&] { QCoro::waitFor(chat.deleteFolder(id)); }},
            {"user", "GET", "/api/users/", "", [&] { QCoro::waitFor(chat.fetchUser(id)); }},
            {"user by name", "GET", "/api/users/by-username/", "", [&] { QCoro::waitFor(chat.resolveUsername(id)); },
             true},
            {"unblock", "DELETE", "/api/users/", "/block", [&] { QCoro::waitFor(auth.unblockUser(id)); }},
            {"remove contact", "DELETE", "/api/contacts/", "",
             [&] {
                 contacts.remove(id);  // sent in the background
                 QTest::qWaitFor([&] { return !server.journal().isEmpty(); }, 10000);
             }},
        };
        for (const Operation& op : operations) {
            const QString sentId = op.trims ? id.trimmed() : id;
            const bool onlyDots = sentId.count(QLatin1Char('.')) == sentId.size();
            server.clearJournal();
            op.run();
            const Sent sent = firstSent();
            const QByteArray what = QByteArray(op.name) + " sent " + sent.method.toUtf8() + ' ' + sent.rawPath.toUtf8();
            QVERIFY2(sent.method == QLatin1String(op.method), what.constData());
            QString segment;
            QVERIFY2(holdsOneSegment(sent.rawPath.section(QLatin1Char('?'), 0, 0), op.prefix, op.suffix, &segment),
                     what.constData());
            // Byte for byte; a path segment of dots alone cannot travel in a
            // URL at all, so it goes as the literal text "%2E" per dot, which
            // names nothing.
            const QByteArray arrived = QByteArray::fromPercentEncoding(segment.toLatin1());
            const QByteArray expected =
                onlyDots ? QByteArray("%2E").repeated(sentId.size()) : sentId.toUtf8();
            QVERIFY2(arrived == expected, what.constData());
        }
    }
};

QTEST_GUILESS_MAIN(TestPathIds)
#include "tst_pathids.moc"
