#include <QRegularExpression>
#include <QTextBlock>
#include <QTextDocument>
#include <QtTest>

#include "conversation/chathistorylistcontroller.h"
#include "conversation/messagecell.h"
#include "conversation/messagerowbuilder.h"
#include "conversation/messagestatusview.h"
#include "platform/bidi.h"
#include "platform/l10n.h"
#include "support/testenv.h"

// The pure decisions of a bubble: grid sizes, icons, colours, links, the
// time's reserved width, file sizes, status figures and the row builder.
namespace {
QString plainOf(const QString& html) {
    QTextDocument doc;
    doc.setHtml(html);
    return doc.toPlainText();
}

Message msg(qint64 id, const QString& sender, const QString& text = {}) {
    Message m;
    m.id = id;
    m.chatId = QStringLiteral("c1");
    m.senderId = sender;
    if (!text.isNull())
        m.text = text;
    m.createdAt = QStringLiteral("2024-05-01T10:05:00.000Z");
    return m;
}

MediaItem media(const QString& url, const QString& type, const std::optional<QString>& name = std::nullopt) {
    MediaItem item;
    item.url = url;
    item.type = type;
    item.name = name;
    return item;
}

ChatListItem privateChat(qint64 peerRead) {
    ChatListItem c;
    c.id = QStringLiteral("c1");
    c.type = QStringLiteral("private");
    OtherUser peer;
    peer.id = QStringLiteral("peer");
    peer.username = QStringLiteral("bob");
    peer.lastReadId = peerRead;
    c.otherUser = peer;
    return c;
}
}  // namespace

class TestMessageCell : public QObject {
    Q_OBJECT
    TestEnv env;

private slots:
    void initTestCase() { L10n::shared().setLanguage(QStringLiteral("en")); }

    void gridRows_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<QList<int>>("rows");
        QTest::newRow("0") << 0 << QList<int>{};
        QTest::newRow("1") << 1 << QList<int>{1};
        QTest::newRow("2") << 2 << QList<int>{2};
        QTest::newRow("3") << 3 << QList<int>{1, 2};
        QTest::newRow("4") << 4 << QList<int>{2, 2};
        QTest::newRow("5") << 5 << QList<int>{3, 2};
        QTest::newRow("7") << 7 << QList<int>{3, 4};
        QTest::newRow("10") << 10 << QList<int>{3, 7};
    }
    void gridRows() {
        QFETCH(int, count);
        QFETCH(QList<int>, rows);
        QCOMPARE(MessageCell::gridRows(count), rows);
    }

    void gridHeights_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<double>("pixelWidth");
        QTest::addColumn<double>("pixelHeight");
        QTest::addColumn<double>("height");
        // Content width 432: grid width 292.
        QTest::newRow("three: one over two") << 3 << 0.0 << 0.0 << 219.0 + 1 + 109.125;
        QTest::newRow("two in a row") << 2 << 0.0 << 0.0 << 109.125;
        QTest::newRow("four: two rows and a gap") << 4 << 0.0 << 0.0 << 219.25;
        QTest::newRow("five: a row of three clamps up to 74") << 5 << 0.0 << 0.0 << 74.0 + 1 + 109.125;
        QTest::newRow("tall single clamps to 380") << 1 << 1000.0 << 4000.0 << 380.0;
        QTest::newRow("wide single clamps to 74") << 1 << 4000.0 << 100.0 << 74.0;
        QTest::newRow("single without size: 0.75") << 1 << 0.0 << 0.0 << 292 * 0.75;
    }
    void gridHeights() {
        QFETCH(int, count);
        QFETCH(double, pixelWidth);
        QFETCH(double, pixelHeight);
        QFETCH(double, height);
        const double w = MessageCell::gridWidth(432);
        QCOMPARE(w, 292.0);
        QCOMPARE(MessageCell::gridHeight(w, count, true, pixelWidth, pixelHeight), height);
        QCOMPARE(MessageCell::gridHeight(w, count, false, pixelWidth, pixelHeight), 0.0);
    }

    void iconSymbol_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("symbol");
        QTest::newRow("pdf type, no extension") << "application/pdf" << "report" << "doc.richtext";
        QTest::newRow("octet stream, upper-case PDF") << "application/octet-stream" << "A.PDF" << "doc.richtext";
        QTest::newRow("video wins over zip name") << "video/mp4" << "clip.zip" << "film";
        QTest::newRow("audio") << "audio/mpeg" << "x.bin" << "music.note";
        QTest::newRow("7-zip type") << "application/x-7z-compressed" << "a" << "doc.zipper";
        QTest::newRow("tar by name") << "" << "a.tar" << "doc.zipper";
        QTest::newRow("word type") << "application/msword" << "a" << "doc.text";
        QTest::newRow("excel type") << "application/vnd.ms-excel" << "a" << "tablecells";
        QTest::newRow("csv name") << "" << "t.csv" << "tablecells";
        QTest::newRow("keynote name") << "" << "deck.key" << "rectangle.on.rectangle";
        QTest::newRow("plain text type, no extension") << "text/plain" << "notes" << "doc.fill";
        QTest::newRow("empty type, txt name") << "" << "notes.txt" << "doc.text";
    }
    void iconSymbol() {
        QFETCH(QString, type);
        QFETCH(QString, name);
        QFETCH(QString, symbol);
        QCOMPARE(MessageCell::iconSymbol(type, name), symbol);
    }

    void senderColor_data() {
        QTest::addColumn<QVariant>("id");
        QTest::addColumn<int>("index");
        QTest::newRow("missing") << QVariant() << 5;
        QTest::newRow("empty") << QVariant(QString()) << 5;
        QTest::newRow("a") << QVariant(QStringLiteral("a")) << 3;
        QTest::newRow("ab") << QVariant(QStringLiteral("ab")) << 1;
    }
    void senderColor() {
        QFETCH(QVariant, id);
        QFETCH(int, index);
        const std::optional<QString> sender = id.isValid() ? std::optional<QString>(id.toString()) : std::nullopt;
        QCOMPARE(MessageCell::senderColorIndex(sender), index);
        // Stable for long ids whose hash wraps.
        const QString longId = QString(QStringLiteral("f")).repeated(200);
        QCOMPARE(MessageCell::senderColorIndex(longId), MessageCell::senderColorIndex(longId));
        QVERIFY(MessageCell::senderColorIndex(longId) >= 0 && MessageCell::senderColorIndex(longId) < 7);
    }

    void outgoingBubbleColor_data() {
        QTest::addColumn<QColor>("accent");
        QTest::addColumn<bool>("kept");
        QTest::newRow("saturation 0.1") << QColor::fromHsvF(0.6f, 0.1f, 0.9f) << false;
        QTest::newRow("brightness 0.15") << QColor::fromHsvF(0.6f, 0.9f, 0.15f) << false;
        QTest::newRow("white") << QColor(Qt::white) << false;
        QTest::newRow("saturated and bright") << QColor::fromHsvF(0.3f, 0.8f, 0.8f) << true;
    }
    void outgoingBubbleColor() {
        QFETCH(QColor, accent);
        QFETCH(bool, kept);
        const QColor bubble = MessageCell::outgoingBubbleColor(accent);
        QCOMPARE(bubble, kept ? accent : QColor(139, 92, 246));
    }

    void linkified_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("urls");
        QTest::newRow("no dot, no link") << "see localhost now" << QStringList{};
        QTest::newRow("web address") << "go to https://brelo.app/x?y=1 now" << QStringList{"https://brelo.app/x?y=1"};
        QTest::newRow("bare host gets http") << "visit example.com." << QStringList{"http://example.com"};
        QTest::newRow("mail") << "write ann@mail.org" << QStringList{"mailto:ann@mail.org"};
        QTest::newRow("two links") << "a.io and b.io" << QStringList{"http://a.io", "http://b.io"};
        QTest::newRow("markup is no link") << "<a href=x>x</a> & <b>" << QStringList{};
        QTest::newRow("version numbers") << "release 1.5 is out" << QStringList{};
    }
    void linkified() {
        QFETCH(QString, text);
        QFETCH(QStringList, urls);
        QStringList found;
        for (const MessageCell::Link& l : MessageCell::detectLinks(text))
            found << l.url;
        QCOMPARE(found, urls);
        const std::optional<QString> html = MessageCell::linkified(text, Qt::white, MessageCell::incomingLinkColor());
        QCOMPARE(html.has_value(), !urls.isEmpty());
        // Whatever the text holds, the label shows it as it was typed (each
        // address isolated, so it reads left to right).
        QString plain = plainOf(html.value_or(MessageCell::escapedRich(text)));
        plain.remove(QChar(0x2066)).remove(QChar(0x2069));
        QCOMPARE(plain, text);
        if (html)
            QCOMPARE(html->count(QStringLiteral("<a href=")), urls.size());
    }

    // A text of thousands of addresses links only the first few, which
    // stay laid out quickly; the addresses after them stay plain text, and
    // the label shows the whole text as typed.
    void linksAreBounded_data() {
        QTest::addColumn<int>("addresses");
        QTest::addColumn<int>("linked");
        const int most = MessageCell::kMaxLinks;
        QTest::newRow("one") << 1 << 1;
        QTest::newRow("as many as are linked") << most << most;
        QTest::newRow("one more") << most + 1 << most;
        QTest::newRow("ten thousand (279,000 characters)") << 10000 << most;
    }
    void linksAreBounded() {
        QFETCH(int, addresses);
        QFETCH(int, linked);
        QString text;
        for (int i = 0; i < addresses; ++i)
            text += QStringLiteral("https://s%1.example/page ").arg(i, 5, 10, QLatin1Char('0'));
        const QList<MessageCell::Link> links = MessageCell::detectLinks(text);
        QCOMPARE(links.size(), linked);
        QCOMPARE(links.last().url, QStringLiteral("https://s%1.example/page").arg(linked - 1, 5, 10, QLatin1Char('0')));

        RowContext c;
        c.myId = QStringLiteral("me");
        const MessageRow row = MessageRowBuilder::build(msg(9, QStringLiteral("peer"), text), c);
        QCOMPARE(int(row.label.count(QStringLiteral("<a href="))), linked);
        QString shown = plainOf(row.label);
        shown.remove(QChar(0x2066)).remove(QChar(0x2069));
        QVERIFY(shown.startsWith(text.trimmed()));
    }

    // An address drawn in a message is the address its click opens: it ends
    // at a character that draws nothing (a bidi override would show the rest
    // reversed, a zero-width space hides where it stops), and a host that
    // could pass for another is drawn in its ASCII form.
    void linksShowWhatTheyOpen_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QStringList>("opened");
        const QString rlo(QChar(0x202E));
        QTest::newRow("override in the address")
            << "https://evil.test/" + rlo + "moc.knab.www//:sptth"
            << QStringList{"https://evil.test/", "moc.knab.www//:sptth"}
            << QStringList{"https://evil.test/", "http://moc.knab.www//:sptth"};
        QTest::newRow("right-to-left isolate")
            << u"https://a.test/p⁧x"_qs << QStringList{"https://a.test/p"} << QStringList{"https://a.test/p"};
        QTest::newRow("address after a direction mark")
            << u"שלום ‏https://a.test/x"_qs << QStringList{"https://a.test/x"}
            << QStringList{"https://a.test/x"};
        QTest::newRow("zero-width space cuts it, the rest is no link")
            << u"https://exa​mple.com/login"_qs << QStringList{"https://exa"} << QStringList{"https://exa"};
        QTest::newRow("zero-width joiner before a dot")
            << u"https://bank.com‍.evil.test/"_qs << QStringList{"https://bank.com"}
            << QStringList{"https://bank.com"};
        QTest::newRow("word joiner and byte-order mark")
            << u"www.bank.com⁠﻿/x"_qs << QStringList{"www.bank.com"} << QStringList{"http://www.bank.com"};
        QTest::newRow("soft hyphen") << u"https://pay­pal.com"_qs << QStringList{"https://pay"}
                                     << QStringList{"https://pay"};
        QTest::newRow("Hangul filler") << u"https://a.test/ㅤb"_qs << QStringList{"https://a.test/"}
                                       << QStringList{"https://a.test/"};
        QTest::newRow("tag character") << u"https://a.test/󠁁b"_qs << QStringList{"https://a.test/"}
                                       << QStringList{"https://a.test/"};
        QTest::newRow("Cyrillic letter in a Latin name")
            << u"https://аpple.com/login"_qs << QStringList{"https://xn--pple-43d.com/login"}
            << QStringList{"https://xn--pple-43d.com/login"};
        QTest::newRow("Cyrillic name under .com")
            << u"pay at https://раураl.com now"_qs << QStringList{"https://xn--l-7sba6dbr.com"}
            << QStringList{"https://xn--l-7sba6dbr.com"};
        QTest::newRow("fraction slash in the host")
            << u"https://www.bank.com\u2044login.evil.test/"_qs
            << QStringList{"https://www.bank.xn--comlogin-g03d.evil.test/"}
            << QStringList{"https://www.bank.xn--comlogin-g03d.evil.test/"};
        QTest::newRow("ideographic full stop")
            << u"https://www.bank.com\u3002evil.test/"_qs << QStringList{"https://www.bank.com.evil.test/"}
            << QStringList{"https://www.bank.com.evil.test/"};
        QTest::newRow("fullwidth letters")
            << u"https://ｅｘａｍｐｌｅ.com/"_qs << QStringList{"https://example.com/"}
            << QStringList{"https://example.com/"};
        QTest::newRow("one script is drawn as written")
            << u"https://пример.рф/x"_qs
            << QStringList{u"https://пример.рф/x"_qs}
            << QStringList{u"https://пример.рф/x"_qs};
        QTest::newRow("accented Latin is drawn as written")
            << u"https://bücher.de"_qs << QStringList{u"https://bücher.de"_qs}
            << QStringList{u"https://bücher.de"_qs};
        QTest::newRow("an ASCII host keeps its case")
            << "HTTPS://Example.COM/Path" << QStringList{"HTTPS://Example.COM/Path"}
            << QStringList{"HTTPS://Example.COM/Path"};
    }
    void linksShowWhatTheyOpen() {
        QFETCH(QString, text);
        QFETCH(QStringList, shown);
        QFETCH(QStringList, opened);
        const QList<MessageCell::Link> links = MessageCell::detectLinks(text);
        QStringList texts, urls;
        for (const MessageCell::Link& l : links) {
            texts << l.text;
            urls << l.url;
        }
        QCOMPARE(texts, shown);
        QCOMPARE(urls, opened);

        // In the label: each anchor shows its address, isolated, and its
        // target is that same address.
        const QString html = MessageCell::linkified(text, Qt::white, MessageCell::incomingLinkColor()).value_or(QString());
        QTextDocument doc;
        doc.setHtml(html);
        QStringList anchorTexts, anchorTargets;
        for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
            for (auto f = b.begin(); !f.atEnd(); ++f)
                if (f.fragment().charFormat().isAnchor()) {
                    anchorTexts << f.fragment().text();
                    anchorTargets << f.fragment().charFormat().anchorHref();
                }
        QCOMPARE(anchorTexts.size(), links.size());
        for (qsizetype i = 0; i < links.size(); ++i) {
            QCOMPARE(anchorTexts[i], QChar(0x2066) + shown[i] + QChar(0x2069));
            QCOMPARE(QUrl(anchorTargets[i]), QUrl(opened[i]));
            // No character of the address that draws nothing.
            for (const QChar c : shown[i])
                QVERIFY(!Bidi::isInvisible(c.unicode()));
        }
    }

    void markupShownLiterally_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("bold tag") << "<b>bold?</b>";
        QTest::newRow("anchor") << "<a href=x>click</a> site.org";
        QTest::newRow("entity") << "fish &amp; chips";
        QTest::newRow("blanks and lines") << "a  b\n\n  c";
    }
    // No text of a message ever becomes markup: only the link marker makes anchors.
    void markupShownLiterally() {
        QFETCH(QString, text);
        RowContext c;
        c.myId = QStringLiteral("me");
        c.accent = QColor(139, 92, 246);
        Message m = msg(5, QStringLiteral("peer"), text);
        m.forwardedFromName = QStringLiteral("<i>Eve</i>");
        m.replyTo = ReplyTo{3, QStringLiteral("<u>q</u>"), QStringLiteral("&lt;Bob&gt;")};
        const MessageRow row = MessageRowBuilder::build(m, c);
        QString shown = plainOf(row.label);
        shown.remove(QChar(0x2066)).remove(QChar(0x2069));  // the isolates around addresses and names
        QVERIFY2(shown.contains(text), qPrintable(shown));
        QVERIFY(shown.contains(QStringLiteral("<i>Eve</i>")));
        QVERIFY(shown.contains(QStringLiteral("<u>q</u>")));
        QVERIFY(shown.contains(QStringLiteral("&lt;Bob&gt;")));
        QVERIFY(!row.label.contains(QStringLiteral("<b>")));
        const int anchors = row.label.count(QStringLiteral("<a href="));
        QCOMPARE(anchors, int(MessageCell::detectLinks(text).size()));
    }

    void timeReservedWidthAndSpacer() {
        const double w = MessageCell::timeReservedWidth(QStringLiteral("14:05"), true);
        QCOMPARE(w, MessageCell::timeReservedWidth(QStringLiteral("14:05"), false));
        QVERIFY(w >= 30 + 20);
        QCOMPARE(w, std::ceil(w));
        // Widths that round alike share one spacer.
        QCOMPARE(MessageCell::spacerText(46.5), MessageCell::spacerText(47.4));
        QVERIFY(MessageCell::spacerText(47) != MessageCell::spacerText(80));
    }

    void fileSizeText_data() {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("one") << qint64(1) << "1 byte";
        QTest::newRow("bytes") << qint64(340) << "340 bytes";
        QTest::newRow("kilobytes") << qint64(12345) << "12 KB";
        QTest::newRow("megabytes") << qint64(1500000) << "1.5 MB";
        QTest::newRow("whole megabytes") << qint64(2000000) << "2 MB";
        QTest::newRow("rounds up into MB") << qint64(999800) << "1 MB";
        QTest::newRow("gigabytes") << qint64(3250000000) << "3.25 GB";
    }
    void fileSizeText() {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(MessageCell::fileSizeText(bytes), text);
    }

    void statusFigures() {
        const QRectF cell(0, 0, 16, 11);
        // Clock radius 4.4 and failed circle 5.5 from the shorter side.
        const auto sending = MessageStatusView::figure(MessageStatusView::Status::Sending, cell, 2);
        QCOMPARE(sending.stroke.boundingRect().height(), 8.8);
        const auto failed = MessageStatusView::figure(MessageStatusView::Status::Failed, cell, 2);
        QCOMPARE(failed.fill.boundingRect().width(), 11.0);
        QVERIFY(sending.fill.isEmpty() && !failed.markFill.isEmpty());
        // Centres snap to device pixels; checks use the unsnapped centre.
        QCOMPARE(MessageStatusView::snap(5.3, 2), 5.5);
        QCOMPARE(MessageStatusView::snap(5.3, 3), 16.0 / 3);
        const auto delivered = MessageStatusView::figure(MessageStatusView::Status::Delivered, QRectF(0, 0, 16.3, 11), 3);
        QCOMPARE(delivered.stroke.elementAt(0).x, 8.15 - 3.5);
        const auto read = MessageStatusView::figure(MessageStatusView::Status::Read, cell, 2);
        QCOMPARE(read.stroke.elementCount(), 6);
        QCOMPARE(read.stroke.elementAt(0).x, 8 - 2 - 3.5);
        QCOMPARE(read.stroke.elementAt(3).x, 8 + 2 - 3.5);
    }

    // ---- row builder

    void marks_data() {
        QTest::addColumn<qint64>("id");
        QTest::addColumn<QString>("chatType");
        QTest::addColumn<qint64>("readPosition");  // peer's or group's
        QTest::addColumn<bool>("failed");
        QTest::addColumn<QString>("status");
        QTest::newRow("optimistic") << qint64(-7) << "private" << qint64(100) << false << "sending";
        QTest::newRow("failed wins") << qint64(-7) << "private" << qint64(100) << true << "failed";
        QTest::newRow("delivered") << qint64(10) << "private" << qint64(9) << false << "delivered";
        QTest::newRow("read by peer") << qint64(10) << "private" << qint64(10) << false << "read";
        QTest::newRow("group not read") << qint64(10) << "group" << qint64(9) << false << "delivered";
        QTest::newRow("group read") << qint64(10) << "group" << qint64(12) << false << "read";
        QTest::newRow("no chat row: never read") << qint64(10) << "" << qint64(100) << false << "delivered";
    }
    void marks() {
        QFETCH(qint64, id);
        QFETCH(QString, chatType);
        QFETCH(qint64, readPosition);
        QFETCH(bool, failed);
        QFETCH(QString, status);
        RowContext c;
        c.myId = QStringLiteral("me");
        if (!chatType.isEmpty()) {
            ChatListItem chat = privateChat(readPosition);
            chat.type = chatType;
            if (chatType == QLatin1String("group"))
                chat.otherUser.reset();
            c.chat = chat;
        }
        c.groupReadUpTo = readPosition;
        Message m = msg(id, QStringLiteral("me"), QStringLiteral("hi"));
        m.clientId = QStringLiteral("CID");
        if (failed)
            c.failedClientIds.insert(QStringLiteral("CID"));
        QCOMPARE(MessageRowBuilder::statusName(MessageRowBuilder::build(m, c).status), status);
        // Incoming messages carry no mark.
        QCOMPARE(MessageRowBuilder::build(msg(id, QStringLiteral("peer"), QStringLiteral("x")), c).status,
                 MessageRow::Status::None);
    }

    // Names a peer chose, in a bubble: the forwarded-from name and the
    // quoted sender are isolated inside the label, so their override reverses
    // nothing after them; a file's name loses its bidi controls.
    void peerNamesInABubble() {
        const QString override = u"Mallory\u202E (admin)"_qs;
        RowContext c;
        c.myId = QStringLiteral("me");
        c.accent = QColor(139, 92, 246);
        Message m = msg(5, QStringLiteral("peer"), QStringLiteral("after the names"));
        m.forwardedFromName = override;
        m.replyTo = ReplyTo{3, QStringLiteral("quoted"), override};
        const MessageRow text = MessageRowBuilder::build(m, c);
        QCOMPARE(plainOf(text.label).count(Bidi::isolate(override)), 2);
        QVERIFY(plainOf(text.label).contains(QStringLiteral("after the names")));

        Message f = msg(6, QStringLiteral("peer"));
        f.media = {media(QStringLiteral("https://m/r"), QStringLiteral("application/octet-stream"),
                         u"Report\u202Excod.exe"_qs)};
        const MessageRow file = MessageRowBuilder::build(f, c);
        QCOMPARE(file.fileName, QStringLiteral("Reportxcod.exe"));
        QCOMPARE(MediaItem(f.media[0]).displayName(), QStringLiteral("Reportxcod.exe"));
        QCOMPARE(f.media[0].fileExtension(), QStringLiteral("exe"));
    }

    // The time ends a bubble's last line on the side where its text's last
    // line ends: the text's first strong letter decides, whatever a quote
    // above it reads like, and every label (captions too) keeps room for it.
    void directionAndTimeRoom_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("quote");
        QTest::addColumn<bool>("rightToLeft");
        QTest::addColumn<bool>("room");
        QTest::newRow("hebrew") << "שלום, מה שלומך?" << "text" << "" << true << true;
        QTest::newRow("arabic under an english quote") << "مرحبا" << "text" << "Are you there?" << true << true;
        QTest::newRow("english under a hebrew quote") << "Yes, here" << "text" << "אתה שם?" << false << true;
        QTest::newRow("a latin word first") << "OK שלום" << "text" << "" << false << true;
        QTest::newRow("photo caption") << "The lake at dusk" << "photo" << "" << false << true;
        QTest::newRow("hebrew file caption") << "  המפה  " << "file" << "" << true << true;
        QTest::newRow("photo alone") << "" << "photo" << "" << false << false;
        QTest::newRow("voice") << "" << "voice" << "" << false << false;
    }
    void directionAndTimeRoom() {
        QFETCH(QString, text);
        QFETCH(QString, content);
        QFETCH(QString, quote);
        QFETCH(bool, rightToLeft);
        QFETCH(bool, room);
        RowContext c;
        c.myId = QStringLiteral("me");
        Message m = msg(8, QStringLiteral("peer"), text.isEmpty() ? QString() : text);
        if (content == QLatin1String("photo"))
            m.media = {media(QStringLiteral("https://m/p.jpg"), QStringLiteral("image/jpeg"))};
        else if (content == QLatin1String("file"))
            m.media = {media(QStringLiteral("https://m/a.pdf"), QStringLiteral("application/pdf"), QStringLiteral("a.pdf"))};
        else if (content == QLatin1String("voice"))
            m.media = {media(QStringLiteral("https://m/v.m4a"), QStringLiteral("audio/m4a"), QStringLiteral("voice.m4a"))};
        if (!quote.isEmpty())
            m.replyTo = ReplyTo{3, quote, QStringLiteral("Bob")};
        const MessageRow row = MessageRowBuilder::build(m, c);
        QCOMPARE(row.rightToLeft, rightToLeft);
        const QString spacer = MessageCell::spacerText(MessageCell::timeReservedWidth(row.time, row.isMine));
        QCOMPARE(row.label.endsWith(spacer), room);
        if (!quote.isEmpty()) {
            // The text's direction goes first; the quoted line keeps its own.
            QVERIFY(row.label.startsWith(rightToLeft ? QStringLiteral("&#x200F;") : QStringLiteral("&#x200E;")));
            QVERIFY(row.label.contains(QChar(0x2068) + quote.toHtmlEscaped() + QChar(0x2069)));
        }
    }

    void kinds_data() {
        QTest::addColumn<QList<MediaItem>>("items");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("imageCount");
        MediaItem voice = media(QStringLiteral("https://m/v.m4a"), QStringLiteral("audio/m4a"), QStringLiteral("voice.m4a"));
        MediaItem song = media(QStringLiteral("https://m/song.mp3"), QStringLiteral("audio/mpeg"), QStringLiteral("song.mp3"));
        MediaItem doc = media(QStringLiteral("https://m/a.pdf"), QStringLiteral("application/pdf"), QStringLiteral("a.pdf"));
        MediaItem photo = media(QStringLiteral("https://m/p.jpg"), QStringLiteral("image/jpeg"));
        MediaItem badPhoto = media(QStringLiteral("http://bad host/p.jpg"), QStringLiteral("image/jpeg"));
        QTest::newRow("voice beats images") << QList<MediaItem>{photo, voice} << "voice" << 1;
        QTest::newRow("music") << QList<MediaItem>{song} << "music" << 0;
        QTest::newRow("file beats images, none loaded") << QList<MediaItem>{photo, doc} << "file" << 0;
        QTest::newRow("images") << QList<MediaItem>{photo, photo, photo} << "text" << 3;
        QTest::newRow("invalid address skipped") << QList<MediaItem>{photo, badPhoto} << "text" << 1;
    }
    void kinds() {
        QFETCH(QList<MediaItem>, items);
        QFETCH(QString, kind);
        QFETCH(int, imageCount);
        RowContext c;
        c.myId = QStringLiteral("me");
        Message m = msg(3, QStringLiteral("peer"));
        m.media = items;
        const MessageRow row = MessageRowBuilder::build(m, c);
        QCOMPARE(MessageRowBuilder::kindName(row.kind), kind);
        QCOMPARE(row.imageUrls.size(), imageCount);
    }

    // What a screen reader says of a row: who wrote it (the peer or member
    // as the chat names them, "You" for own messages) with what it holds,
    // then the time and, for own messages only, how far the message got.
    void spokenRow_data() {
        QTest::addColumn<QString>("sender");
        QTest::addColumn<qint64>("id");
        QTest::addColumn<QString>("chatType");
        QTest::addColumn<QList<MediaItem>>("items");
        QTest::addColumn<bool>("failed");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("state");  // after the time; empty: the time alone
        const QList<MediaItem> none;
        const MediaItem voice = media(QStringLiteral("https://m/v.m4a"), QStringLiteral("audio/m4a"), QStringLiteral("voice.m4a"));
        const MediaItem photo = media(QStringLiteral("https://m/p.jpg"), QStringLiteral("image/jpeg"));
        const MediaItem doc = media(QStringLiteral("https://m/a.pdf"), QStringLiteral("application/pdf"), QStringLiteral("a.pdf"));
        // The peer has read up to message 10.
        QTest::newRow("own, on its way") << "me" << qint64(-4) << "private" << none << false << "You: hi" << "Sending…";
        QTest::newRow("own, not sent") << "me" << qint64(-4) << "private" << none << true << "You: hi" << "Message not sent";
        QTest::newRow("own, sent") << "me" << qint64(11) << "private" << none << false << "You: hi" << "Sent";
        QTest::newRow("own, read") << "me" << qint64(10) << "private" << none << false << "You: hi" << "Read";
        QTest::newRow("own, group read") << "me" << qint64(10) << "group" << none << false << "You: hi" << "Read";
        QTest::newRow("own photo in saved messages") << "me" << qint64(12) << "saved" << QList<MediaItem>{photo} << false << "You: Photo" << "Sent";
        QTest::newRow("the peer, no state") << "peer" << qint64(9) << "private" << none << false << "bob: hi" << "";
        QTest::newRow("the peer's voice") << "peer" << qint64(9) << "private" << QList<MediaItem>{voice} << false << "bob: Voice message" << "";
        QTest::newRow("the peer's file") << "peer" << qint64(9) << "private" << QList<MediaItem>{doc} << false << "bob: a.pdf" << "";
        QTest::newRow("a member by the group's name") << "dave" << qint64(9) << "group" << none << false << "Dave K: hi" << "";
        QTest::newRow("a sender the group does not know") << "erin" << qint64(9) << "group" << none << false << "Participant: hi" << "";
        QTest::newRow("no chat row") << "peer" << qint64(9) << "" << none << false << "Participant: hi" << "";
    }
    void spokenRow() {
        QFETCH(QString, sender);
        QFETCH(qint64, id);
        QFETCH(QString, chatType);
        QFETCH(QList<MediaItem>, items);
        QFETCH(bool, failed);
        QFETCH(QString, name);
        QFETCH(QString, state);
        RowContext c;
        c.myId = QStringLiteral("me");
        if (!chatType.isEmpty()) {
            ChatListItem chat = privateChat(10);
            chat.type = chatType;
            if (chatType != QLatin1String("private"))
                chat.otherUser.reset();
            c.chat = chat;
        }
        c.groupReadUpTo = 10;
        c.memberNames.insert(QStringLiteral("dave"), QStringLiteral("Dave K"));
        Message m = msg(id, sender, items.isEmpty() ? QStringLiteral("hi") : QString());
        m.media = items;
        m.clientId = QStringLiteral("CID");
        if (failed)
            c.failedClientIds.insert(QStringLiteral("CID"));
        const MessageRow row = MessageRowBuilder::build(m, c);
        QCOMPARE(MessageRowBuilder::spokenName(row).remove(QRegularExpression(QStringLiteral("[\\x{2066}-\\x{2069}]"))), name);
        QCOMPARE(MessageRowBuilder::spokenDescription(row), state.isEmpty() ? row.time : row.time + QStringLiteral(", ") + state);
    }

    // A name a peer chose is said as it is, isolated: "%2" in it is not
    // filled with the message, and its controls reorder nothing after it.
    void spokenNameKeepsPeerNamesApart() {
        RowContext c;
        c.myId = QStringLiteral("me");
        c.chat = privateChat(0);
        c.chat->otherUser->username = u"%2 \u202Eboss"_qs;
        const MessageRow row = MessageRowBuilder::build(msg(3, QStringLiteral("peer"), QStringLiteral("pay now")), c);
        QCOMPARE(MessageRowBuilder::spokenName(row), Bidi::isolate(u"%2 \u202Eboss"_qs) + QStringLiteral(": pay now"));
    }

    void uploadsAndFiles() {
        RowContext c;
        c.myId = QStringLiteral("me");
        c.hasLocalImage = [](const QString& id) { return id == QLatin1String("HAS"); };
        Message photo = msg(-2, QStringLiteral("me"));
        photo.clientId = QStringLiteral("HAS");
        photo.media = {media(QStringLiteral("uploading"), QStringLiteral("image/jpeg"))};
        MessageRow row = MessageRowBuilder::build(photo, c);
        QVERIFY(row.hasLocalImage && row.isUploading && row.hasMedia);
        QCOMPARE(row.urlCount, 1);
        photo.clientId = QStringLiteral("NONE");
        row = MessageRowBuilder::build(photo, c);
        QVERIFY(!row.hasLocalImage && row.isUploading);
        QCOMPARE(row.urlCount, 1);  // one placeholder cell with the spinner

        Message file = msg(4, QStringLiteral("peer"), QStringLiteral("  "));
        MediaItem doc = media(QStringLiteral("https://m/report.xlsx"), QString(), QStringLiteral("report.xlsx"));
        doc.size = 0;
        file.media = {doc};
        row = MessageRowBuilder::build(file, c);
        QCOMPARE(row.fileIconSymbol, QStringLiteral("tablecells"));
        QVERIFY(!row.fileSizeText);
        QCOMPARE(plainOf(row.label), QString());  // a blank caption shows nothing
        doc.size = 340;
        doc.url = QStringLiteral("uploading");
        file.media = {doc};
        row = MessageRowBuilder::build(file, c);
        QCOMPARE(*row.fileSizeText, QStringLiteral("340 bytes"));
        QVERIFY(row.fileUploading && row.fileUrl.isEmpty() && !row.isUploading);
    }

    void quotesAndGroups() {
        QHash<qint64, Message> byId;
        byId.insert(1, msg(1, QStringLiteral("me"), QStringLiteral("mine")));
        Message quotedPhoto = msg(2, QStringLiteral("carol"));
        quotedPhoto.media = {media(QStringLiteral("https://m/p.jpg"), QStringLiteral("image/jpeg"))};
        byId.insert(2, quotedPhoto);
        RowContext c;
        c.myId = QStringLiteral("me");
        c.messagesById = &byId;
        ChatListItem group;
        group.id = QStringLiteral("c1");
        group.type = QStringLiteral("group");
        c.chat = group;
        c.accent = QColor(139, 92, 246);

        Message toMine = msg(5, QStringLiteral("dave"), QStringLiteral("ok"));
        toMine.replyToMessageId = 1;
        MessageRow row = MessageRowBuilder::build(toMine, c);
        QCOMPARE(*row.replySender, L10n::shared().localized(QStringLiteral("you")));
        // No member names yet, no sender record: "interlocutor" and the letter "?".
        QCOMPARE(*row.senderName, L10n::shared().localized(QStringLiteral("interlocutor")));
        QCOMPARE(row.avatarName, QStringLiteral("?"));
        QVERIFY(row.showAvatar);

        Message toPhoto = msg(6, QStringLiteral("dave"), QStringLiteral("nice"));
        toPhoto.replyToMessageId = 2;
        MessageSender sender;
        sender.username = QStringLiteral("dave_s");
        sender.avatarUrl = QStringLiteral("https://m/avatars/d");
        toPhoto.sender = sender;
        row = MessageRowBuilder::build(toPhoto, c);
        QCOMPARE(*row.replySender, L10n::shared().localized(QStringLiteral("interlocutor")));
        QCOMPARE(*row.replySnippet, L10n::shared().localized(QStringLiteral("photo")));
        QCOMPARE(*row.senderName, QStringLiteral("dave_s"));
        QCOMPARE(row.avatarUrl, QStringLiteral("https://m/avatars/d/80.jpg"));
        QCOMPARE(row.senderColor, MessageCell::senderColor(QStringLiteral("dave")));

        c.memberNames.insert(QStringLiteral("dave"), QStringLiteral("Dave K"));
        row = MessageRowBuilder::build(toPhoto, c);
        QCOMPARE(*row.senderName, QStringLiteral("Dave K"));

        // A quoted message neither embedded nor loaded: no quote.
        Message lost = msg(7, QStringLiteral("dave"), QStringLiteral("?"));
        lost.replyToMessageId = 99;
        QVERIFY(!MessageRowBuilder::build(lost, c).replySender);

        // Deleted: the deleted text, no quote, no forwarded header, no media.
        Message gone = toPhoto;
        gone.deletedAt = QStringLiteral("2024-05-01T11:00:00Z");
        gone.forwardedFromName = QStringLiteral("Eve");
        row = MessageRowBuilder::build(gone, c);
        QCOMPARE(row.text, L10n::shared().localized(QStringLiteral("message_deleted")));
        QVERIFY(!row.replySender && !row.forwardedFrom);

        // Own messages in groups carry no name.
        QVERIFY(!MessageRowBuilder::build(msg(8, QStringLiteral("me"), QStringLiteral("x")), c).senderName);
    }

    void forwardedHeaderLinksTheAuthor() {
        RowContext c;
        c.myId = QStringLiteral("me");
        c.accent = QColor(139, 92, 246);
        Message m = msg(9, QStringLiteral("peer"), QStringLiteral("text"));
        m.forwardedFromName = QStringLiteral("Eve");
        m.forwardedFromId = QStringLiteral("U-Eve");
        MessageRow row = MessageRowBuilder::build(m, c);
        QVERIFY(row.label.contains(QStringLiteral("brelo-user://U-Eve")));
        const QString shown = plainOf(row.label);
        QVERIFY(shown.indexOf(QStringLiteral("Eve")) < shown.indexOf(QStringLiteral("text")));
        m.forwardedFromId.reset();
        row = MessageRowBuilder::build(m, c);
        QVERIFY(!row.label.contains(QStringLiteral("<a ")));
    }
};

QTEST_MAIN(TestMessageCell)
#include "tst_messagecell.moc"
