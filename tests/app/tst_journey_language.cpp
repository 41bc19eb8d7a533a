// The interface language changes while the window is open: every text taken
// from the key tables on the main tabs, in a conversation and on the settings
// hub shows the new language's text at once, without reopening anything.
#include "journeyfixture.h"

#include <QFile>
#include <QPointer>
#include <QQuickItem>

#include "app/fontsetup.h"

namespace {

using Table = QHash<QString, QString>;  // key -> text

// Reads a language's table straight from the resources, not through L10n, so the expected texts
// don't depend on the code under test. A file that can't be opened or isn't a JSON object gives an
// empty table, which initTestCase rejects.
Table table(const QString& language) {
    QFile file(QStringLiteral(":/i18n/%1.json").arg(language));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    Table t;
    const QJsonObject obj = QJsonDocument::fromJson(file.readAll()).object();
    for (auto it = obj.constBegin(); it != obj.constEnd(); ++it)
        t.insert(it.key(), it.value().toString());
    return t;
}

// What an item showed when it was collected. The QPointer turns null if the scene destroys the
// item during a language switch.
struct Shown {
    QPointer<QQuickItem> item;
    QString text;
};

// opacity() is an item's own value, not its ancestors', so one faded-out parent is found only by
// walking up.
bool isVisible(QQuickItem* item) {
    for (QQuickItem* it = item; it; it = it->parentItem())
        if (!it->isVisible() || it->opacity() <= 0.01)
            return false;
    return true;
}

// Every drawn text of the scene (labels and field placeholders).
void collectTexts(QQuickItem* root, QList<Shown>& out) {
    if (!root || !root->isVisible() || root->opacity() <= 0.01)
        return;
    if (root->inherits("QQuickText")) {
        const QString text = root->property("text").toString();
        if (!text.isEmpty())
            out.append({root, text});
    } else if (root->inherits("QQuickTextInput") || root->inherits("QQuickTextEdit")) {
        // A placeholder counts only while the field is empty; typed text is user content.
        const QString placeholder = root->property("placeholderText").toString();
        if (!placeholder.isEmpty() && root->property("text").toString().isEmpty())
            out.append({root, placeholder});
    }
    for (QQuickItem* c : root->childItems())
        collectTexts(c, out);
}

}  // namespace

// The slots share one window and run in declaration order: each brings up its scene, then hands it
// to checkScene, which expects it already on screen.
class TestJourneyLanguage : public QObject {
    Q_OBJECT
    Journey j;
    QString bobChat;
    Table en, ru, ja;

    QList<Shown> texts() {
        j.drawFrame();
        QList<Shown> out;
        // Starting at the parent, if there is one, also takes in the content item's siblings.
        QQuickItem* root = j.window->contentItem();
        collectTexts(root->parentItem() ? root->parentItem() : root, out);
        QList<Shown> shown;
        for (const Shown& s : out)
            if (isVisible(s.item))
                shown << s;
        return shown;
    }
    // Several keys may share one English text, and the screen doesn't tell which one was used, so
    // all of them are returned.
    static QStringList keysOf(const Table& t, const QString& text) {
        QStringList keys;
        for (auto it = t.constBegin(); it != t.constEnd(); ++it)
            if (it.value() == text)
                keys << it.key();
        return keys;
    }

    // Takes the table texts on screen in English, switches to Russian and then
    // Japanese, and checks each one follows; no English table text stays.
    void checkScene(const char* scene, int atLeast) {
        // A failed check returns early and leaves Russian or Japanese set, so each scene sets
        // English itself.
        L10n::shared().setLanguage(QStringLiteral("en"));
        QTest::qWait(200);
        struct Tracked {
            Shown shown;
            QStringList keys;
        };
        QList<Tracked> tracked;
        for (const Shown& s : texts()) {
            const QStringList keys = keysOf(en, s.text);
            // Keeps a text only if one of its keys differs from English in both languages. With
            // "OK" in English and Russian, a switch to Russian would prove nothing. A key missing
            // from a table counts as its English text.
            bool differs = false;
            for (const QString& k : keys)
                differs = differs || (ru.value(k, en.value(k)) != en.value(k) && ja.value(k, en.value(k)) != en.value(k));
            if (differs)
                tracked.append({s, keys});
        }
        // Printed before the minimum is checked, so the list is there even when too few texts were
        // found.
        if (qEnvironmentVariableIsSet("SHOW_TEXTS"))
            for (const Shown& s : texts())
                qInfo() << scene << s.text << keysOf(en, s.text);
        // The scene shows table texts at all (a blank or broken screen would pass the rest).
        QVERIFY2(tracked.size() >= atLeast, qPrintable(QStringLiteral("%1: only %2 table texts on screen")
                                                      .arg(QLatin1String(scene))
                                                      .arg(tracked.size())));
        for (const auto& [language, target] : {std::pair{QStringLiteral("ru"), &ru}, std::pair{QStringLiteral("ja"), &ja}}) {
            L10n::shared().setLanguage(language);
            // What still shows the wrong language (empty once every text follows).
            const auto wrong = [&, language = language, target = target]() -> QString {
                for (const Tracked& t : tracked) {
                    if (!t.shown.item || !isVisible(t.shown.item))
                        continue;  // a screen may rebuild a piece; the scan below covers what replaced it
                    // Same choice as in collectTexts: the text first, the placeholder if that is
                    // empty.
                    const QString now = t.shown.item->property("text").toString().isEmpty()
                                            ? t.shown.item->property("placeholderText").toString()
                                            : t.shown.item->property("text").toString();
                    // Any key's translation will do: if two keys share an English text but differ
                    // in Russian, either Russian text passes.
                    QStringList expected;
                    for (const QString& k : t.keys)
                        expected << target->value(k, en.value(k));
                    if (!expected.contains(now))
                        return QStringLiteral("%1 in %2: \"%3\" shows \"%4\", expected one of %5")
                            .arg(QLatin1String(scene), language, t.shown.text, now, expected.join(QStringLiteral(" | ")));
                }
                QSet<QString> targetTexts;
                for (const QString& v : *target)
                    targetTexts.insert(v);
                // Scans the scene afresh, so items created since the switch are checked too. A
                // text found anywhere in the target table passes, even if it is also English.
                // Seeded names and messages are scanned as well, so they must not equal a
                // translated English table text.
                for (const Shown& s : texts()) {
                    if (targetTexts.contains(s.text))
                        continue;
                    for (const QString& k : keysOf(en, s.text))
                        if (target->value(k, en.value(k)) != en.value(k))
                            return QStringLiteral("%1 in %2: \"%3\" stayed in English")
                                .arg(QLatin1String(scene), language, s.text);
                }
                return QString();
            };
            QString problem;
            // Each poll runs wrong() again and stores its answer, so a timeout reports what was
            // still wrong at the end.
            QTRY_VERIFY2((problem = wrong()).isEmpty(), qPrintable(problem));
        }
        L10n::shared().setLanguage(QStringLiteral("en"));
        QTest::qWait(100);
    }

private slots:
    void initTestCase() {
        en = table(QStringLiteral("en"));
        ru = table(QStringLiteral("ru"));
        ja = table(QStringLiteral("ja"));
        QVERIFY(!en.isEmpty() && !ru.isEmpty() && !ja.isEmpty());
        L10n::shared().setLanguage(QStringLiteral("en"));
        QVERIFY(j.start());
        const QString bob = j.seedPeer(QStringLiteral("bob.stone"), QStringLiteral("Bob"));
        bobChat = j.directChat(bob);
        j.post(bobChat, bob, QStringLiteral("Lunch at noon?"));
        j.setContacts({bob});
        QVERIFY(j.show());
        // chatsTab starts without a wait of its own and relies on this row being there.
        QTRY_VERIFY(j.shown(QStringLiteral("chatRow_") + bobChat));
    }
    void init() { QmlScreen::failOnQmlWarnings(); }
    void cleanupTestCase() { L10n::shared().setLanguage(QStringLiteral("en")); }

    // The number is a minimum of tracked texts, not an exact count.
    void chatsTab() { checkScene("chats tab", 4); }
    void contactsTab() {
        QVERIFY(j.click(QStringLiteral("tab_0")));
        QTRY_VERIFY(j.shown(QStringLiteral("contactsRoot")));
        checkScene("contacts tab", 5);
    }
    void settingsHub() {
        QVERIFY(j.click(QStringLiteral("tab_2")));
        QTRY_VERIFY(j.shown(QStringLiteral("profileRoot")));
        checkScene("settings hub", 12);
    }
    void conversation() {
        QVERIFY(j.click(QStringLiteral("tab_1")));
        QTRY_VERIFY(j.shown(QStringLiteral("chatRow_") + bobChat));
        QVERIFY(j.click(QStringLiteral("chatRow_") + bobChat));
        QTRY_VERIFY(j.shown(QStringLiteral("stackedScreen_chat:") + bobChat));
        QTest::qWait(300);
        checkScene("conversation", 2);  // the status line and the composer's placeholder
        // A failure in checkScene returns only from there, so Escape is still pressed.
        j.key(Qt::Key_Escape);
    }
};

int main(int argc, char** argv) {
    // Runs before the application object exists, so the folder comes from argv[0] instead of
    // applicationDirPath().
    FontSetup::configure(QFileInfo(QString::fromLocal8Bit(argv[0])).absolutePath() + QStringLiteral("/journey-fonts"),
                         QStringLiteral("en"));
    QGuiApplication app(argc, argv);
    QGuiApplication::setFont(QFont(FontSetup::uiFamily()));
    TestJourneyLanguage test;
    // The number of failed tests becomes the exit code, so zero means success.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_journey_language.moc"
