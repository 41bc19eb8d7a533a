// The shared section's scan over cached messages, the link detector, the
// size text and which addresses may be handed to the desktop.
#include <QtTest>

#include <ctime>

#include "chat_model/messagestore.h"
#include "profiles/sharedmedia.h"
#include "support/testenv.h"

// Registers QList<Message> as a metatype, so that scan_data() can hold whole message lists in a
// test column and scan() can fetch them. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(QList<Message>)

namespace {
// The processor time this thread has used so far, in milliseconds.
qint64 threadCpuMs() {
    timespec t{};
    // This clock advances only while the calling thread runs, so the work to be measured has to
    // run on the same thread as both readings.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    // Whole milliseconds, rounded down: 2 s and 345,678,901 ns give 2345. The cast comes first so
    // that the product is computed in 64 bits.
    return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// The rows here pass only an address and a MIME type; size and name then stay absent rather than
// zero or empty.
MediaItem media(const QString& url, const QString& type, std::optional<qint64> size = std::nullopt,
                std::optional<QString> name = std::nullopt) {
    MediaItem m;
    m.url = url;
    m.type = type;
    m.size = size;
    m.name = name;
    return m;
}

// The fixed chat "c1" and sender "u2" match the chat row that loadMediaFromStore() looks up, so a
// change here has to be made there too.
Message message(qint64 id, std::optional<QString> text, QList<MediaItem> items = {}) {
    Message m;
    m.id = id;
    m.chatId = QStringLiteral("c1");
    m.senderId = QStringLiteral("u2");
    m.text = std::move(text);
    m.media = std::move(items);
    // The id becomes the seconds, padded to two digits: id 7 gives 10:00:07 and id 61 gives
    // 10:00:01. Times therefore repeat after 60 messages, and the order expected in
    // loadMediaFromStore() follows the ids, not these times.
    m.createdAt = QStringLiteral("2026-12-01T10:00:%1Z").arg(id % 60, 2, 10, QLatin1Char('0'));
    return m;
}

QStringList strings(const QList<QUrl>& urls) {
    QStringList out;
    for (const QUrl& u : urls)
        out << u.toString();
    return out;
}

// Files are compared by their raw text, since an address that does not parse as a URL must still
// appear in the list.
QStringList fileUrls(const QList<MediaItem>& items) {
    QStringList out;
    for (const MediaItem& m : items)
        out << m.url;
    return out;
}

ChatListItem privateChat(const QString& id, const QString& peer) {
    ChatListItem chat;
    chat.id = id;
    chat.type = QStringLiteral("private");
    chat.createdAt = QStringLiteral("2026-12-01T10:00:00Z");
    // An empty peer leaves otherUser absent, which makes a private chat that can match no user.
    if (!peer.isEmpty()) {
        OtherUser other;
        other.id = peer;
        chat.otherUser = other;
    }
    return chat;
}
}  // namespace

// QtTest runs each private slot as a test; where a slot of the same name ending in _data exists,
// the test runs once per row of it, and QFETCH reads the columns by name and exact type.
class TestSharedMedia : public QObject {
    Q_OBJECT
    TestEnv env;

private slots:
    void scan_data() {
        QTest::addColumn<QList<Message>>("messages");
        QTest::addColumn<QStringList>("photos");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("links");

        const QString a = QStringLiteral("https://media.brelo.test/a.jpg");
        const QString b = QStringLiteral("https://media.brelo.test/b.jpg");
        QTest::newRow("nothing") << QList<Message>{} << QStringList{} << QStringList{} << QStringList{};
        // One item of each kind, because photos and files end up in different lists and the marker
        // "uploading" must be kept out of both.
        QTest::newRow("uploading is in no list")
            << QList<Message>{message(1, std::nullopt, {media("uploading", "image/jpeg"), media("uploading", "application/pdf")})}
            << QStringList{} << QStringList{} << QStringList{};
        // The reversal holds inside a message as well: items a, b come out as b, a.
        QTest::newRow("two photos of one message: the second first")
            << QList<Message>{message(1, std::nullopt, {media(a, "image/jpeg"), media(b, "image/png")})}
            << QStringList{b, a} << QStringList{} << QStringList{};
        // Message 3 gives b and v.ogg, message 2 gives doc.pdf, message 1 gives a. Read backwards
        // and split by kind, that makes photos b, a and files v.ogg, doc.pdf.
        QTest::newRow("newest message first, across kinds")
            << QList<Message>{message(1, std::nullopt, {media(a, "image/jpeg")}),
                              message(2, std::nullopt, {media("https://m/doc.pdf", "application/pdf")}),
                              message(3, std::nullopt, {media(b, "image/jpeg"), media("https://m/v.ogg", "audio/ogg")})}
            << QStringList{b, a} << QStringList{"https://m/v.ogg", "https://m/doc.pdf"} << QStringList{};
        QTest::newRow("voice, music, video and documents are files")
            << QList<Message>{message(1, std::nullopt,
                                      {media("https://m/1.m4a", "audio/mp4"), media("https://m/2.mp3", "audio/mpeg"),
                                       media("https://m/3.mp4", "video/mp4"), media("https://m/4.zip", "application/zip")})}
            << QStringList{} << QStringList{"https://m/4.zip", "https://m/3.mp4", "https://m/2.mp3", "https://m/1.m4a"}
            << QStringList{};
        // The bracket opens an IPv6 host that never closes, so QUrl rejects the address. Photos
        // are handed out as QUrl and need a valid one; files keep the item with its text.
        QTest::newRow("a photo whose address is no URL is left out, a file stays")
            << QList<Message>{message(1, std::nullopt, {media("http://[bad", "image/jpeg"), media("http://[bad", "text/plain")})}
            << QStringList{} << QStringList{"http://[bad"} << QStringList{};
        QTest::newRow("photos and files keep their repeats")
            << QList<Message>{message(1, std::nullopt, {media(a, "image/jpeg")}), message(2, std::nullopt, {media(a, "image/jpeg")})}
            << QStringList{a, a} << QStringList{} << QStringList{};
        // The first link stands in messages 1 and 3 and counts for message 1, so the link of
        // message 2 comes before it. Dropping repeats while walking from the newest message would
        // give the opposite order.
        QTest::newRow("a link sent twice stands once, at its oldest place")
            << QList<Message>{message(1, QStringLiteral("see https://one.example/x")),
                              message(2, QStringLiteral("and https://two.example")),
                              message(3, QStringLiteral("again https://one.example/x"))}
            << QStringList{} << QStringList{}
            << QStringList{"https://two.example", "https://one.example/x"};
        // The address without a scheme gets http, and the full stop that ends the sentence is not
        // part of it.
        QTest::newRow("two links of one text: the later first")
            << QList<Message>{message(1, QStringLiteral("https://a.example then www.b.example/path."))}
            << QStringList{} << QStringList{} << QStringList{"http://www.b.example/path", "https://a.example"};
        // An empty string and an absent text are different values of the optional, and neither may
        // yield a link.
        QTest::newRow("empty text and no text")
            << QList<Message>{message(1, QString()), message(2, std::nullopt)} << QStringList{} << QStringList{}
            << QStringList{};
    }
    void scan() {
        QFETCH(QList<Message>, messages);
        QFETCH(QStringList, photos);
        QFETCH(QStringList, files);
        QFETCH(QStringList, links);
        const SharedMedia::Lists lists = SharedMedia::scan(messages);
        QCOMPARE(strings(lists.photos), photos);
        QCOMPARE(fileUrls(lists.files), files);
        QCOMPARE(strings(lists.links), links);
    }

    // The links are expected in the order of the text, unlike those of scan(), which turns them
    // round.
    void detectLinks_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("links");
        QTest::newRow("plain") << "go to https://brelo.test/a?b=1#c now" << QStringList{"https://brelo.test/a?b=1#c"};
        // Scheme and host are compared in lower case, while the path keeps its case because it can
        // matter to the server.
        QTest::newRow("http and case") << "HTTP://Example.COM/Path" << QStringList{"http://example.com/Path"};
        QTest::newRow("www opens as http") << "www.example.org" << QStringList{"http://www.example.org"};
        // The bracket was opened before the address began, so the closing one is dropped along
        // with the full stop.
        QTest::newRow("trailing punctuation") << "(see https://a.example/x)." << QStringList{"https://a.example/x"};
        // Here the opening bracket is inside the address, so its partner at the end is kept.
        QTest::newRow("brackets of the address stay")
            << "https://en.example/wiki/Foo_(bar)" << QStringList{"https://en.example/wiki/Foo_(bar)"};
        QTest::newRow("scheme alone") << "http:// and https://" << QStringList{};
        QTest::newRow("www without a name") << "www. and www.x" << QStringList{};
        // An address may not start in the middle of a word or right after an @, so neither the x
        // before https nor the mail address gives a link.
        QTest::newRow("inside a word") << "xhttps://a.example mail@www.a.example" << QStringList{};
        QTest::newRow("other schemes") << "ftp://a.example file:///etc/passwd javascript:alert(1) mailto:a@b.c"
                                       << QStringList{};
        QTest::newRow("quotes and angle brackets end it")
            << "<https://a.example/q>\"https://b.example\"" << QStringList{"https://a.example/q", "https://b.example"};
        // The rest after an override or a zero-width space is drawn elsewhere:
        // the address ends there.
        QTest::newRow("override ends it") << u"https://evil.test/\u202Emoc.knab.www//:sptth"_qs
                                          << QStringList{"https://evil.test/"};
        QTest::newRow("zero-width space ends it") << u"https://exa\u200Bmple.com/login"_qs
                                                  << QStringList{"https://exa"};
        // This character lies above U+FFFF and takes two UTF-16 units in a QString, so a test of
        // single units against its code point would not find it.
        QTest::newRow("tag character ends it") << u"https://a.test/\U000E0041b"_qs << QStringList{"https://a.test/"};
        // The prefix has 18 characters, so with 7,982 times x the address is exactly 8,000 long,
        // the greatest length accepted.
        const QString longest = QStringLiteral("https://a.example/") + QString(8000 - 18, QLatin1Char('x'));
        QTest::newRow("8,000 characters") << longest + QStringLiteral(" ok") << QStringList{longest};
        // One character more, 8,001, and the address is dropped whole; it is not cut down to the
        // limit.
        QTest::newRow("longer") << longest + QStringLiteral("x ok") << QStringList{};
        // The encoded form is compared, so the host appears in punycode and the path as
        // percent-encoded UTF-8. The exclamation mark is left off.
        QTest::newRow("non-latin text around") << "смотри https://пример.рф/путь!" << QStringList{"https://xn--e1afmkfd.xn--p1ai/%D0%BF%D1%83%D1%82%D1%8C"};
    }
    void detectLinks() {
        QFETCH(QString, text);
        QFETCH(QStringList, links);
        QStringList found;
        for (const QUrl& url : SharedMedia::detectLinks(text))
            found << QString::fromUtf8(url.toEncoded());
        QCOMPARE(found, links);
    }

    // A hostile text: 64 kB of near-addresses takes one pass, not one per start.
    void hostileText_data() {
        QTest::addColumn<QString>("text");
        // 65,536 / 7 rounds down to 9,362 repeats, each of them a possible start of an address.
        QTest::newRow("schemes") << QStringLiteral("http://").repeated(64 * 1024 / 7);
        QTest::newRow("one long address") << QStringLiteral("https://a.example/") + QString(64 * 1024, QLatin1Char('x'));
        QTest::newRow("dots and www") << QStringLiteral("www.").repeated(16 * 1024);
        // None of these closing brackets has a partner, so they are candidates for trimming;
        // counting the brackets afresh for each one dropped would take quadratic time.
        QTest::newRow("brackets") << QStringLiteral("https://a.example/") + QStringLiteral(")").repeated(64 * 1024);
    }
    void hostileText() {
        QFETCH(QString, text);
        // The processor time it takes (not the time on the clock, which a
        // busy machine stretches): a pass per start would take seconds.
        const qint64 before = threadCpuMs();
        const QList<QUrl> links = SharedMedia::detectLinks(text);
        const qint64 spent = threadCpuMs() - before;
        // On failure the message shows the milliseconds actually spent.
        QVERIFY2(spent < 500, qPrintable(QString::number(spent)));
        QVERIFY(links.size() <= 1);
    }

    void isOpenable_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("openable");
        QTest::newRow("https") << "https://a.example/x.pdf" << true;
        QTest::newRow("http") << "http://a.example" << true;
        // QUrl lowers the scheme while parsing, so the check sees https.
        QTest::newRow("upper-case scheme") << "HTTPS://a.example" << true;
        QTest::newRow("local file") << "file:///home/u/.bashrc" << false;
        QTest::newRow("relative path") << "/media/x.pdf" << false;
        QTest::newRow("launcher") << "application://evil.desktop" << false;
        QTest::newRow("script") << "javascript:alert(1)" << false;
        // The scheme is right but the host is empty, and that alone is enough to refuse it.
        QTest::newRow("no host") << "https:///x" << false;
        QTest::newRow("empty") << "" << false;
    }
    void isOpenable() {
        QFETCH(QString, url);
        QFETCH(bool, openable);
        QCOMPARE(SharedMedia::isOpenable(QUrl(url)), openable);
    }

    // Units are decimal: 1,200,000 bytes are 1.2 MB, where a division by 1,048,576 would give 1.1.
    // The rows show kilobytes without decimals, megabytes with one and gigabytes with two.
    void sizeText_data() {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("text");
        QTest::newRow("bytes") << qint64(340) << "en" << "340 bytes";
        QTest::newRow("kilobytes") << qint64(12'400) << "en" << "12 KB";
        QTest::newRow("megabytes en") << qint64(1'200'000) << "en" << "1.2 MB";
        // The language changes only the decimal sign; the unit stays as it is in English.
        QTest::newRow("megabytes ru") << qint64(1'200'000) << "ru" << "1,2 MB";
        QTest::newRow("megabytes de") << qint64(1'500'000) << "de" << "1,5 MB";
        QTest::newRow("gigabytes fr") << qint64(2'340'000'000) << "fr" << "2,34 GB";
        QTest::newRow("ja keeps the point") << qint64(1'200'000) << "ja" << "1.2 MB";
    }
    void sizeText() {
        QFETCH(qint64, bytes);
        QFETCH(QString, language);
        QFETCH(QString, text);
        QCOMPARE(SharedMedia::sizeText(bytes, language), text);
    }

    // The title is the host, with its www kept; an address without a host, such as mailto:x, is
    // shown whole.
    void linkTitle() {
        QCOMPARE(SharedMedia::linkTitle(QUrl("https://www.example.org/a/b")), QStringLiteral("www.example.org"));
        QCOMPARE(SharedMedia::linkTitle(QUrl("mailto:x")), QStringLiteral("mailto:x"));
    }

    // The scan reads the private chat's cache: the first row whose peer is the
    // user, and at most the newest 500 messages.
    void loadMediaFromStore() {
        MessageStore store(env.path() + QStringLiteral("/store.sqlite"));
        store.setCurrentOwner(QStringLiteral("me"));
        QList<Message> messages;
        // Twenty messages more than the limit of 500, so the oldest twenty have to be missing from
        // the result.
        for (qint64 id = 1; id <= 520; ++id) {
            Message m = message(id, std::nullopt, {media(QStringLiteral("https://m/%1.jpg").arg(id), "image/jpeg")});
            messages.append(m);
        }
        // The window asked for is wider than the 520 messages saved next, so the 500 checked below
        // is the limit of loadMedia().
        store.retainWindow(QStringLiteral("c1"), 600);
        store.saveMessages(messages, QStringLiteral("c1"), false);

        // The row without a peer has to be skipped, and c1 has to win over the later c9 with the
        // same peer. Nothing is saved for c9, so choosing it would leave the photos empty.
        const QList<ChatListItem> chats{privateChat("g", ""), privateChat("c1", "u2"), privateChat("c9", "u2")};
        const SharedMedia::Lists lists = SharedMedia::loadMedia(chats, store, QStringLiteral("u2"));
        QCOMPARE(lists.photos.size(), SharedMedia::kMessageLimit);
        QCOMPARE(lists.photos.first().toString(), QStringLiteral("https://m/520.jpg"));
        // The newest 500 of ids 1 to 520 are 21 to 520, since 520 - 500 + 1 = 21.
        QCOMPARE(lists.photos.last().toString(), QStringLiteral("https://m/21.jpg"));

        // No private chat with the user: nothing.
        QVERIFY(SharedMedia::loadMedia(chats, store, QStringLiteral("u3")).isEmpty());
        QCOMPARE(SharedMedia::existingChat(chats, QStringLiteral("u2"))->id, QStringLiteral("c1"));
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc file has to be included
// below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestSharedMedia)
#include "tst_sharedmedia.moc"
