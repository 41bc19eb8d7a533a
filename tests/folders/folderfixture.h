/*
 * Gives each folder test the same known starting point on a real server. start() runs once;
 * reset() then discards the previous chat service, clears the server and environment, rebuilds
 * users and chats through control requests, and opens a new chat service as alice. The id members
 * are filled by reset(), so they must be read after it. Tests then act through the chat service or
 * view models and check what was sent through the server's journal, which starts empty.
 */
#pragma once
// A signed-in chat service against the live test service, with a few chats,
// for the folder screens' tests.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>
#include <memory>

#include "chat_service/chatservice.h"
#include "platform/clock.h"
#include "support/sessionfixture.h"
#include "support/testenv.h"
#include "support/testserver.h"

struct FolderFixture {
    TestEnv env;
    TestServer server;
    std::unique_ptr<ChatService> chat;
    QString alice, bob, carol;
    // Alice's chats: with Bob ("private"), "Team" (group), "Design Crew"
    // (group), saved messages, and "Old times" (group, archived).
    QString bobChat, teamChat, designChat, savedChat, archivedChat;
    // Counts up across resets, so each reset opens its own database file: store1.sqlite, then
    // store2.sqlite.
    int stores = 0;

    static QString idOf(const QJsonObject& o) { return o.value(QStringLiteral("id")).toString(); }

    // The fixed keys are inserted after extra is copied, so they win over a "type" or "member_ids"
    // given there.
    QJsonObject createChat(const QString& type, const QStringList& members, const QJsonObject& extra = {}) {
        QJsonObject body = extra;
        body.insert(QStringLiteral("type"), type);
        body.insert(QStringLiteral("member_ids"), QJsonArray::fromStringList(members));
        return server.control("POST", QStringLiteral("chats/create"), body);
    }

    bool start() {
        Clock::setScale(0.05);
        return server.start();
    }

    // Fresh service state, Alice signed in with her chats fetched.
    void reset() {
        // The chat service goes first, so it is gone before the server and environment it was
        // using are reset.
        chat.reset();
        server.reset();
        env.reset();
        bob = idOf(SessionFixture::signIn(server, QStringLiteral("bob")));
        carol = idOf(SessionFixture::signIn(server, QStringLiteral("carol")));
        alice = idOf(SessionFixture::signIn(server, QStringLiteral("alice")));
        // The creation dates step back one day per chat, which fixes the order of the chat list:
        // Bob, Team, Design Crew, saved. The picker tests rely on that order.
        bobChat = idOf(createChat(QStringLiteral("private"), {alice, bob}, {{"created_at", "2024-01-05T00:00:00.000Z"}}));
        teamChat = idOf(createChat(QStringLiteral("group"), {alice, bob, carol},
                                   {{"title", "Team"}, {"created_at", "2024-01-04T00:00:00.000Z"}}));
        designChat = idOf(createChat(QStringLiteral("group"), {alice, carol},
                                     {{"title", "Design Crew"}, {"created_at", "2024-01-03T00:00:00.000Z"}}));
        savedChat = idOf(createChat(QStringLiteral("saved"), {alice}, {{"created_at", "2024-01-02T00:00:00.000Z"}}));
        archivedChat = idOf(createChat(QStringLiteral("group"), {alice, bob},
                                       {{"title", "Old times"}, {"created_at", "2024-01-01T00:00:00.000Z"}}));
        // Archives the chat through alice's membership; the request names no other member.
        server.control("POST", QStringLiteral("chats/member"),
                       {{"chat_id", archivedChat}, {"user_id", alice}, {"archived_at", "2024-02-01T00:00:00.000Z"}});
        chat = std::make_unique<ChatService>(env.path() + QStringLiteral("/store%1.sqlite").arg(++stores));
        chat->connect(QString(), alice);
        QCoro::waitFor(chat->fetchChats());
        // Drops the requests made by the setup, so tests can count their own from zero.
        server.clearJournal();
    }

    // The JSON bodies of the journalled requests to (method, path), oldest first.
    QList<QJsonObject> bodies(const QByteArray& method, const QString& path) {
        // A body that is not a JSON object becomes an empty object, so the count still matches the
        // number of requests.
        QList<QJsonObject> out;
        for (const QJsonValue& v : server.journal(method, path))
            out << QJsonDocument::fromJson(SessionFixture::body(v.toObject())).object();
        return out;
    }
    QJsonObject lastBody(const QByteArray& method, const QString& path) {
        // With no matching request the result is an empty object, so a comparison fails instead of
        // reading past the list.
        const QList<QJsonObject> all = bodies(method, path);
        return all.isEmpty() ? QJsonObject() : all.last();
    }
    // Creates a folder on the service through the chat service.
    ChatFolder makeFolder(const QString& title, const QJsonObject& fields = {}) {
        // Keys missing from fields leave the input's defaults untouched, and keys not tested for
        // here are ignored.
        ChatFolderInput in;
        in.title = title;
        if (fields.contains("icon"))
            in.icon = fields.value("icon").toString();
        if (fields.contains("included"))
            in.includedChatIds = fields.value("included").toVariant().toStringList();
        if (fields.contains("excluded"))
            in.excludedChatIds = fields.value("excluded").toVariant().toStringList();
        if (fields.contains("pinned"))
            in.pinnedChatIds = fields.value("pinned").toVariant().toStringList();
        if (fields.contains("private"))
            in.includePrivate = fields.value("private").toBool();
        if (fields.contains("groups"))
            in.includeGroups = fields.value("groups").toBool();
        // Blocks until the creation is done. A failed one comes back as a default ChatFolder
        // without failing the test here.
        const std::optional<ChatFolder> f = QCoro::waitFor(chat->createFolder(in));
        return f.value_or(ChatFolder());
    }
    QStringList folderIds() const {
        QStringList out;
        for (const ChatFolder& f : chat->folders())
            out << f.id;
        return out;
    }
};
