// The contact store's two costs that grow with the list:
//  - contacts_merge_5000: a sync applying a 5,000-record answer to 5,000 local
//    contacts (100 of them local only, 50 pending edits), document write
//    included, against a bare parse of the same answer plus a compact write
//    of the same 5,000 objects under the same key;
//  - titles_with_contacts: the titles of 1,000 private chat rows with 5,000
//    contacts (half of them named) against the same titles with no contacts
//    (the contact store installed, as the application always has it, and
//    empty).
// The merge's sides run several times; the best run counts. The titles'
// sides alternate in short rounds and the median of the rounds' ratios
// counts (timedsides.h).
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <functional>

#include "chat_model/chatrecords.h"
#include "chat_model/contactnames.h"
#include "contacts/contactsstore.h"
#include "platform/userdefaults.h"

#include "timedsides.h"

namespace {
double bestMs(int runs, const std::function<void()>& work) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        work();
        best = std::min(best, t.nsecsElapsed() / 1e6);
    }
    return best;
}

QString idOf(int i) { return QStringLiteral("user-%1-5f0c9a").arg(i, 5, 10, QLatin1Char('0')); }

PublicUser userOf(int i) {
    PublicUser u;
    u.id = idOf(i);
    u.username = QStringLiteral("user_%1").arg(i);
    u.firstName = QStringLiteral("First%1").arg(i);
    u.lastName = QStringLiteral("Last%1").arg(i);
    u.avatarUrl = QStringLiteral("https://media.brelo.app/avatars/%1/0123456789abcdef").arg(u.id);
    return u;
}
}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    UserDefaults::standard().useFile(dir.filePath(QStringLiteral("defaults.json")));
    const QString key = ContactsStore::documentKey(QStringLiteral("bench"));

    // The service's answer: users 100..5099, newest first; every third named.
    QJsonArray answer;
    for (int i = 5099; i >= 100; --i) {
        const PublicUser u = userOf(i);
        answer.append(QJsonObject{{"id", u.id},
                                  {"username", *u.username},
                                  {"first_name", *u.firstName},
                                  {"last_name", *u.lastName},
                                  {"avatar_url", *u.avatarUrl},
                                  {"custom_name", i % 3 == 0 ? QJsonValue(QStringLiteral("Name %1").arg(i)) : QJsonValue()}});
    }
    const QByteArray bytes = QJsonDocument(answer).toJson(QJsonDocument::Compact);
    // Local: users 0..4999 (0..99 only here), some named.
    QList<Contact> local;
    for (int i = 0; i < 5000; ++i)
        local.push_back(Contact{userOf(i), i % 4 == 0 ? std::optional<QString>(QStringLiteral("Local %1").arg(i)) : std::nullopt});
    QList<ContactEdit> edits;
    for (int i = 0; i < 50; ++i)
        edits.push_back(ContactEdit{ContactEdit::Kind::Rename, i + 1, idOf(200 + i * 17), std::nullopt,
                                    QStringLiteral("Edited %1").arg(i)});

    const int runs = 7;
    const double bare = bestMs(runs, [&] {
        const QJsonDocument doc = QJsonDocument::fromJson(bytes);
        UserDefaults::standard().setValue(key, QString::fromUtf8(doc.toJson(QJsonDocument::Compact)));
    });
    int applied = 0;
    const double merge = bestMs(runs, [&] {
        std::optional<ContactMerge::Result> r = ContactMerge::merge(local, edits, bytes);
        applied = int(r->contacts.size());
        UserDefaults::standard().setValue(key, QString::fromUtf8(ContactsDocument::encode(r->contacts)));
    });
    std::printf("bare parse + write %.2f ms\n", bare);
    std::printf("merge %d contacts + write %.2f ms\n", applied, merge);

    // Titles of 1,000 private rows whose peers are contacts (every other one named).
    ContactsStore store;
    QList<ChatListItem> rows;
    for (int i = 0; i < 1000; ++i) {
        ChatListItem row;
        row.id = QStringLiteral("chat-%1").arg(i);
        row.type = QStringLiteral("private");
        OtherUser peer;
        peer.id = idOf(i * 5);
        peer.username = QStringLiteral("user_%1").arg(i * 5);
        row.otherUser = peer;
        rows.push_back(row);
    }
    QList<Contact> contacts;
    for (int i = 0; i < 5000; ++i)
        contacts.push_back(Contact{userOf(i), i % 2 == 0 ? std::optional<QString>(QStringLiteral("Friend %1").arg(i)) : std::nullopt});
    UserDefaults::standard().setValue(ContactsStore::documentKey(ContactsStore::activeAccountKey()),
                                      QString::fromUtf8(ContactsDocument::encode(contacts)));
    qsizetype sink = 0;
    ContactsStore none;  // no contacts
    store.load();
    // One pass over the rows' titles with `names` answering the custom names.
    const ContactsStore* installed = nullptr;
    const auto titlesWith = [&](ContactsStore& names) {
        if (installed != &names) {
            names.installAsContactNames();
            installed = &names;
        }
        for (const ChatListItem& row : rows)
            sink += row.displayName(QString()).size();
    };
    const TimedSides::Paired titles =
        TimedSides::paired(201, [&] { titlesWith(none); }, [&] { titlesWith(store); });
    std::printf("titles of %lld rows without contacts %.1f us, with %lld contacts %.1f us (%d rounds) (%lld)\n",
                static_cast<long long>(rows.size()), titles.reference * 1000, static_cast<long long>(store.count()),
                titles.subject * 1000, titles.rounds, static_cast<long long>(sink));

    std::printf("ratio contacts_merge_5000 %.3f (target 3.0)\n", merge / bare);
    TimedSides::printRatio("titles_with_contacts", titles.ratio, 2.0);
    return 0;
}
