// The shared section's scan of a profile: loadMedia() over a private chat of
// 500 cached messages (a quarter with links, a tenth with photos or files,
// one 64 kB text full of near-addresses) against the bare cache read of the
// same chat. After one warming read the two sides run in paired rounds and
// the median of the rounds' ratios counts, with the allocator held steady
// (timedsides.h): the scan runs once on the GUI thread each time a profile
// appears.
#include <QCoreApplication>
#include <QTemporaryDir>
#include <cstdio>

#include "timedsides.h"

#include "chat_model/messagestore.h"
#include "platform/userdefaults.h"
#include "profiles/sharedmedia.h"

namespace {
Message messageOf(qint64 id) {
    Message m;
    m.id = id;
    m.chatId = QStringLiteral("chat-1");
    m.senderId = id % 2 ? QStringLiteral("peer") : QStringLiteral("me");
    m.createdAt = QStringLiteral("2026-12-01T10:%1:%2Z").arg(id / 60 % 60, 2, 10, QLatin1Char('0')).arg(id % 60, 2, 10, QLatin1Char('0'));
    if (id == 250) {
        m.text = QStringLiteral("http://www.").repeated(64 * 1024 / 11);
    } else if (id % 4 == 0) {
        m.text = QStringLiteral("Have a look at https://docs.example.org/page/%1?ref=chat and www.site%2.example/x, "
                                "then tell me what you think.")
                     .arg(id)
                     .arg(id % 17);
    } else {
        m.text = QStringLiteral("An ordinary message number %1 without any address in it, just words.").arg(id);
    }
    if (id % 10 == 1) {
        MediaItem item;
        const bool photo = id % 20 == 1;
        item.url = QStringLiteral("https://media.brelo.test/files/%1.%2").arg(id).arg(photo ? "jpg" : "pdf");
        item.type = photo ? QStringLiteral("image/jpeg") : QStringLiteral("application/pdf");
        item.name = QStringLiteral("file-%1").arg(id);
        item.size = 1000 * id;
        m.media.append(item);
    }
    return m;
}
}  // namespace

int main(int argc, char** argv) {
    TimedSides::steadyAllocator();
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    UserDefaults::standard().useFile(dir.filePath(QStringLiteral("defaults.json")));
    MessageStore store(dir.filePath(QStringLiteral("store.sqlite")));
    store.setCurrentOwner(QStringLiteral("me"));
    const QString chatId = QStringLiteral("chat-1");
    QList<Message> messages;
    for (qint64 id = 1; id <= 500; ++id)
        messages.append(messageOf(id));
    store.retainWindow(chatId, 500);
    store.saveMessages(messages, chatId, false);

    ChatListItem chat;
    chat.id = chatId;
    chat.type = QStringLiteral("private");
    OtherUser peer;
    peer.id = QStringLiteral("peer");
    chat.otherUser = peer;
    const QList<ChatListItem> chats{chat};

    // Warm the store's file once.
    qsizetype sink = store.messagesOrNil(chatId, SharedMedia::kMessageLimit).value_or(QList<Message>{}).size();

    std::optional<QList<Message>> read;
    SharedMedia::Lists lists;
    const TimedSides::Paired m = TimedSides::paired(
        41,
        [&] {
            read = store.messagesOrNil(chatId, SharedMedia::kMessageLimit);
            sink += read ? read->size() : 0;
        },
        [&] { lists = SharedMedia::loadMedia(chats, store, QStringLiteral("peer")); }, 0);

    std::printf("bare read of %lld messages %.2f ms (%d paired rounds)\n", static_cast<long long>(read ? read->size() : 0),
                m.reference, m.rounds);
    std::printf("loadMedia: %lld photos, %lld files, %lld links in %.2f ms (%d paired rounds) (%lld)\n",
                static_cast<long long>(lists.photos.size()), static_cast<long long>(lists.files.size()),
                static_cast<long long>(lists.links.size()), m.subject, m.rounds, static_cast<long long>(sink));
    TimedSides::printRatio("shared_scan", m.ratio, 2.0);
    return 0;
}
