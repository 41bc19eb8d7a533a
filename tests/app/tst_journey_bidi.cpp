// Names with bidi controls, as peers can send them, in the window: every name
// is drawn isolated (its override reverses nothing around it) and a file name
// is drawn without its controls, so "Report<RLO>xcod.exe" shows the .exe it is.
#include "journeyfixture.h"

#include <QPainter>

#include "app/fontsetup.h"
#include "platform/bidi.h"
#include "support/bidinames.h"

namespace {
// Every text item under `root` whose text holds `part`.
void textsHolding(QQuickItem* root, const QString& part, QList<QQuickItem*>& out) {
    if (!root)
        return;
    if (root->isVisible() && root->property("text").toString().contains(part))
        out << root;
    for (QQuickItem* child : root->childItems())
        textsHolding(child, part, out);
}
}  // namespace

class TestJourneyBidi : public QObject {
    Q_OBJECT
    Journey j;
    // Three names that would turn text around them, and a file name whose
    // ending an override hides.
    const QString alice = u"Alice\u202E (admin)"_qs;
    const QString group = u"\u2067Payroll \u202Bteam"_qs;
    const QString eve = u"\u202EEve Lang"_qs;
    const QString file = u"Report\u202Excod.exe"_qs;
    QString aliceChat, groupChat, eveChat;
    QHash<QString, QString> hostileChats;  // by the peer's name

    // A user known by a first name only (a user name would be shown first).
    QString seedNamed(const QString& email, const QString& firstName) {
        return ChatControls::idOf(j.server.seedUser(
            {{QStringLiteral("email"), email}, {QStringLiteral("first_name"), firstName}}));
    }
    bool showsExactly(const QString& itemName, const QString& text) {
        QList<QQuickItem*> found;
        textsHolding(j.item(itemName), text, found);
        return std::any_of(found.cbegin(), found.cend(),
                           [&](QQuickItem* it) { return it->property("text").toString() == text; });
    }
    // The first text under the item that holds every one of the parts.
    QString textHolding(const QString& itemName, const QStringList& parts) {
        QList<QQuickItem*> found;
        textsHolding(j.item(itemName), parts.first(), found);
        for (QQuickItem* it : found) {
            const QString text = it->property("text").toString();
            if (std::all_of(parts.cbegin(), parts.cend(), [&](const QString& p) { return text.contains(p); }))
                return text;
        }
        return {};
    }
    QString textOf(const QString& itemName, const QString& part) {
        QList<QQuickItem*> found;
        textsHolding(j.item(itemName), part, found);
        return found.isEmpty() ? QString() : found.first()->property("text").toString();
    }

private slots:
    void initTestCase() {
        QmlScreen::failOnQmlWarnings();
        QVERIFY(j.start());
        const QString aliceId = seedNamed(QStringLiteral("alice@peer.test"), alice);
        const QString eveId = seedNamed(QStringLiteral("eve@peer.test"), eve);
        const QString bobId = j.seedPeer(QStringLiteral("bob.m"), QStringLiteral("Bob"));
        groupChat = j.groupChat(group, {bobId, eveId});
        eveChat = j.directChat(eveId);
        aliceChat = j.directChat(aliceId);
        j.post(groupChat, bobId, QStringLiteral("Salaries are out"));
        j.post(eveChat, eveId, QStringLiteral("See you"));
        const QJsonObject media{{QStringLiteral("url"), QStringLiteral("https://media.brelo.test/files/report")},
                                {QStringLiteral("type"), QStringLiteral("application/octet-stream")},
                                {QStringLiteral("name"), file},
                                {QStringLiteral("size"), 48213}};
        j.post(aliceChat, aliceId, QString(), true, {{QStringLiteral("media"), QJsonArray{media}}});
        // One chat per hostile name: their message, and a reply quoting it.
        int peers = 0;
        for (const BidiNames::Case& c : BidiNames::cases()) {
            const QString peer = seedNamed(QStringLiteral("peer%1@peer.test").arg(++peers), c.name);
            const QString chat = j.directChat(peer);
            const QJsonObject said = ChatControls::postMessage(j.server, chat, peer, QStringLiteral("Meet at noon"), true);
            j.post(chat, j.me, QStringLiteral("On my way"), true,
                   {{QStringLiteral("reply_to_message_id"), said.value(QStringLiteral("id"))}});
            hostileChats.insert(c.name, chat);
        }
        QVERIFY(j.show({960, 620}));
    }
    void init() { QmlScreen::failOnQmlWarnings(); }
    void cleanup() {
        // A row that failed with its chat open: back to the list.
        for (const QString& chat : hostileChats)
            if (j.shown(QStringLiteral("stackedScreen_chat:") + chat)) {
                j.key(Qt::Key_Escape);
                QTRY_VERIFY(!j.shown(QStringLiteral("stackedScreen_chat:") + chat));
            }
    }

    void namesAreIsolatedInTheListAndTheBubble() {
        for (const QString& chat : {aliceChat, groupChat, eveChat})
            QTRY_VERIFY(j.shown(QStringLiteral("chatRow_") + chat));
        // Each row's title is its name inside an isolate.
        QTRY_COMPARE(textOf(QStringLiteral("chatRow_") + aliceChat, QStringLiteral("Alice")), Bidi::isolate(alice));
        QCOMPARE(textOf(QStringLiteral("chatRow_") + groupChat, QStringLiteral("Payroll")), Bidi::isolate(group));
        QCOMPARE(textOf(QStringLiteral("chatRow_") + eveChat, QStringLiteral("Eve")), Bidi::isolate(eve));
        // The last message's line (here the file's name) has no override
        // left, and the avatars show a letter, not the invisible control.
        QCOMPARE(textOf(QStringLiteral("chatRow_") + aliceChat, QStringLiteral("Report")),
                 QStringLiteral("Reportxcod.exe"));
        QVERIFY(showsExactly(QStringLiteral("chatRow_") + eveChat, QStringLiteral("E")));
        QVERIFY(showsExactly(QStringLiteral("chatRow_") + groupChat, QStringLiteral("P")));
        const QImage list = j.grab(QStringLiteral("bidi-names-list"));

        QVERIFY(j.click(QStringLiteral("chatRow_") + aliceChat));
        const QString screen = QStringLiteral("stackedScreen_chat:") + aliceChat;
        QTRY_VERIFY(j.shown(screen));
        // The file bubble reads "Reportxcod.exe": no override left in it.
        QTRY_COMPARE(textOf(screen, QStringLiteral("Report")), Bidi::isolate(QStringLiteral("Reportxcod.exe")));
        QCOMPARE(textOf(screen, QStringLiteral("Alice")), Bidi::isolate(alice));  // the header
        const QImage bubble = j.grab(QStringLiteral("bidi-names-bubble"));

        // Both side by side, as one picture to look at.
        QImage both(list.width() + bubble.width(), std::max(list.height(), bubble.height()), QImage::Format_ARGB32);
        both.fill(Qt::black);
        QPainter p(&both);
        p.drawImage(0, 0, list);
        p.drawImage(list.width(), 0, bubble);
        p.end();
        QVERIFY(both.save(QmlScreen::screenshotDir() + QStringLiteral("/bidi-names-en.png")));
        j.key(Qt::Key_Escape);
        QTRY_VERIFY(!j.shown(screen));
    }

    // Names that carry their own isolates and overrides: wherever the window
    // shows them (the chat's row, the conversation's header, the quote of a
    // reply to them), each is one isolate holding the name without those
    // controls, so nothing in it closes the isolate or turns the text after
    // it around.
    void hostileNamesInTheListHeaderAndQuote_data() { BidiNames::addRows(); }
    void hostileNamesInTheListHeaderAndQuote() {
        QFETCH(QString, name);
        QFETCH(QString, inside);
        const QString shown = BidiNames::shown(inside);
        const QString part = inside.left(3);
        const QString chat = hostileChats.value(name);
        const QString row = QStringLiteral("chatRow_") + chat;
        QTRY_VERIFY(j.shown(row));
        QTRY_COMPARE(textOf(row, part), shown);

        QVERIFY(j.click(row));
        const QString screen = QStringLiteral("stackedScreen_chat:") + chat;
        QTRY_VERIFY(j.shown(screen));
        QTRY_COMPARE(Journey::child(j.item(screen), QStringLiteral("headerTitle"))->property("text").toString(), shown);
        // The quote names the one quoted and holds a line of what they wrote.
        QString quote;
        QTRY_VERIFY(!(quote = textHolding(screen, {shown, QStringLiteral("Meet at noon")})).isEmpty());
        for (const QString& text : {textOf(row, part), quote}) {
            // Each isolate opened is closed once, none is closed that was
            // not opened, and no override is left anywhere.
            QCOMPARE(text.count(QChar(0x2069)),
                     text.count(QChar(0x2066)) + text.count(QChar(0x2067)) + text.count(QChar(0x2068)));
            QVERIFY(!text.contains(QChar(0x202E)) && !text.contains(QChar(0x202D)));
        }
        j.key(Qt::Key_Escape);
        QTRY_VERIFY(!j.shown(screen));
    }
};

int main(int argc, char** argv) {
    FontSetup::configure(QFileInfo(QString::fromLocal8Bit(argv[0])).absolutePath() + QStringLiteral("/journey-fonts"),
                         QStringLiteral("en"));
    QGuiApplication app(argc, argv);
    QGuiApplication::setFont(QFont(FontSetup::uiFamily()));
    TestJourneyBidi test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_journey_bidi.moc"
