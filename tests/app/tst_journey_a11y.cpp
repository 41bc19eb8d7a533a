// What a screen reader meets in the whole window: every control it can act
// on (buttons, toggles, fields, rows, tabs, menu items…) on the main tabs, in
// an open conversation and on the settings screens has a name, in the
// interface's language, that says what it does rather than which symbol it
// draws; and the chats tab's rows are reached and opened by keyboard alone.
#include "journeyfixture.h"

#include <QAccessible>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <algorithm>

#include "app/fontsetup.h"
#include "contacts/contactsstore.h"

// Qt fills in what controls tell assistive technology (a button's name from
// its text, for one) only while the platform reports a screen reader; the
// offscreen platform never does, and QAccessible::setActive only notifies
// observers. The platform's accessibility object is the default one
// QPlatformIntegration makes, whose switch QtGui exports.
class QPlatformAccessibility {
public:
    void setActive(bool active);
};
class QPlatformIntegration {
public:
    QPlatformAccessibility* accessibility() const;
};
class QGuiApplicationPrivate {
public:
    static QPlatformIntegration* platform_integration;
};

namespace {

void turnAccessibilityOn() {
    QGuiApplicationPrivate::platform_integration->QPlatformIntegration::accessibility()->setActive(true);
    QAccessible::setActive(true);
}

// One control as assistive technology sees it.
struct Control {
    QObject* object = nullptr;
    QAccessible::Role role = QAccessible::NoRole;
    QString name;
    QString where;  // the object names up the tree, for the failure message
};

bool interactive(QAccessible::Role role) {
    switch (role) {
    case QAccessible::Button:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::PageTab:
    case QAccessible::MenuItem:
    case QAccessible::EditableText:
    case QAccessible::ListItem:
    case QAccessible::ComboBox:
    case QAccessible::Slider:
    case QAccessible::SpinBox:
        return true;
    default:
        return false;
    }
}

QString describe(QObject* object) {
    QStringList path;
    for (QObject* o = object; o && path.size() < 8; o = o->parent()) {
        QString part = QString::fromLatin1(o->metaObject()->className()).section(QLatin1Char('_'), 0, 0);
        if (!o->objectName().isEmpty())
            part += QLatin1Char('#') + o->objectName();
        path.prepend(part);
    }
    return path.join(QLatin1Char('/'));
}

// The controls on screen, depth first: subtrees the tree marks invisible are
// not on screen and are left out.
void collect(QAccessibleInterface* node, QList<Control>& out, int depth = 0) {
    if (!node || !node->isValid() || depth > 400 || node->state().invisible)
        return;
    if (interactive(node->role()))
        out.append({node->object(), node->role(), node->text(QAccessible::Name), describe(node->object())});
    for (int i = 0; i < node->childCount(); ++i)
        collect(node->child(i), out, depth + 1);
}

// A name that is an icon's or a key's id rather than words: one run without
// spaces joined by dots or underscores ("phone.fill", "chevron_left").
bool looksLikeAnId(const QString& name) {
    static const QRegularExpression id(QStringLiteral("^\\S*[._]\\S*$"));
    return id.match(name.trimmed()).hasMatch();
}

QHash<QString, QString> table(const QString& language) {
    QFile file(QStringLiteral(":/i18n/%1.json").arg(language));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QHash<QString, QString> texts;
    const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
    for (auto it = object.begin(); it != object.end(); ++it)
        texts.insert(it.key(), it.value().toString());
    return texts;
}

}  // namespace

class TestJourneyA11y : public QObject {
    Q_OBJECT
    Journey j;
    QStringList peers;
    QString annChat;
    qint64 ownMessage = 0;  // the id of the signed-in user's message to Ann

    QList<Control> controls() {
        j.drawFrame();
        QList<Control> found;
        collect(QAccessible::queryAccessibleInterface(j.window.get()), found);
        return found;
    }
    // The chat rows on screen, top first.
    QList<QQuickItem*> chatRows() {
        QList<QQuickItem*> list = j.shownItems(QStringLiteral("chatRow_"));
        std::sort(list.begin(), list.end(), [](QQuickItem* a, QQuickItem* b) {
            return Journey::sceneRect(a).top() < Journey::sceneRect(b).top();
        });
        return list;
    }
    // The chat row holding the keyboard focus, if any.
    QQuickItem* focusedRow() {
        for (QQuickItem* it = j.window->activeFocusItem(); it; it = it->parentItem())
            if (it->objectName().startsWith(QLatin1String("chatRow_")))
                return it;
        return nullptr;
    }
    bool settled(const QString& name) {
        return QTest::qWaitFor([&] {
            QQuickItem* it = j.item(name);
            return j.shown(name) && std::abs(it->mapToScene({0, 0}).x()) < 0.5;
        }, 10000);
    }
    // Back to the tabs with nothing pushed on any of them.
    void backToTabs() {
        for (int i = 0; i < 4 && j.tabs()->canGoBack(); ++i) {
            j.key(Qt::Key_Escape);
            (void)QTest::qWaitFor([&] { return !j.tabs()->canGoBack(); }, 3000);
        }
        QTRY_VERIFY(!j.tabs()->canGoBack());
    }
    // Brings the named screen up with clicks, as a user would.
    bool reach(const QString& screen) {
        if (screen == QLatin1String("chats")) {
            j.click(QStringLiteral("tab_1"));
            return QTest::qWaitFor([&] { return chatRows().size() == peers.size(); }, 10000);
        }
        if (screen == QLatin1String("contacts")) {
            j.click(QStringLiteral("tab_0"));
            return QTest::qWaitFor([&] { return j.shownItems(QStringLiteral("contactRow_")).size() == peers.size(); },
                                   10000);
        }
        if (screen == QLatin1String("settings")) {
            j.click(QStringLiteral("tab_2"));
            return QTest::qWaitFor([&] { return j.shown(QStringLiteral("privacyRow")); }, 10000);
        }
        if (screen == QLatin1String("conversation")) {
            if (!reach(QStringLiteral("chats")))
                return false;
            j.click(QStringLiteral("chatRow_") + annChat);
            const QString name = QStringLiteral("stackedScreen_chat:") + annChat;
            return settled(name) && QTest::qWaitFor([&] {
                       return Journey::child(j.item(name), QStringLiteral("messageLabel")) != nullptr;
                   }, 10000);
        }
        if (screen == QLatin1String("passcode")) {
            if (!reach(QStringLiteral("privacy")))
                return false;
            j.click(QStringLiteral("passcodeRow"));
            if (!QTest::qWaitFor([&] { return j.shown(QStringLiteral("passcodeEnableRow")); }, 10000))
                return false;
            QTest::qWait(500);
            j.click(QStringLiteral("passcodeEnableRow"));
            return QTest::qWaitFor([&] { return j.shown(QStringLiteral("setKeypad")); }, 10000) && (QTest::qWait(400), true);
        }
        if (screen == QLatin1String("privacy") || screen == QLatin1String("appearance")) {
            if (!reach(QStringLiteral("settings")))
                return false;
            j.click(screen + QStringLiteral("Row"));
            const QString shows = screen == QLatin1String("privacy") ? QStringLiteral("securityCard")
                                                                      : QStringLiteral("appearancePreview");
            return QTest::qWaitFor([&] {
                QQuickItem* it = j.item(shows);
                return j.shown(shows) && it->mapToScene({0, 0}).x() < j.window->width() / 2;
            }, 10000) && (QTest::qWait(500), true);
        }
        return false;
    }

private slots:
    void initTestCase() {
        turnAccessibilityOn();
        QVERIFY(QAccessible::isActive());
        QmlScreen::failOnQmlWarnings();
        QVERIFY(j.start(QStringLiteral("meadow")));
        const QStringList names{QStringLiteral("Ann Lee"), QStringLiteral("Bob Stone"), QStringLiteral("Cleo Park")};
        for (const QString& name : names) {
            const QString peer = j.seedPeer(name.section(QLatin1Char(' '), 0, 0).toLower() + QStringLiteral("lee"),
                                            name.section(QLatin1Char(' '), 0, 0), name.section(QLatin1Char(' '), 1));
            peers << peer;
            const QString chat = j.directChat(peer);
            if (annChat.isEmpty())
                annChat = chat;
            j.post(chat, peer, QStringLiteral("Hello from ") + name);
        }
        ownMessage = ChatControls::postMessage(j.server, annChat, j.me, QStringLiteral("Hello Ann, see you at noon"), true)
                         .value(QStringLiteral("id"))
                         .toInteger();
        QVERIFY(ownMessage > 0);
        j.setContacts(peers);
        ContactsStore::shared().syncFromServer();
        QTRY_COMPARE_WITH_TIMEOUT(ContactsStore::shared().count(), int(peers.size()), 10000);
        // Tall enough for every row of the settings tab.
        QVERIFY(j.show(QSize(960, 1000)));
        j.window->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(j.window.get()));
        QTRY_VERIFY_WITH_TIMEOUT(chatRows().size() == peers.size(), 10000);
    }
    void init() { QmlScreen::failOnQmlWarnings(); }
    void cleanup() { L10n::shared().setLanguage(QStringLiteral("en")); }

    // Every control on the screen has a name made of words, and the names
    // that come from the key tables follow the interface's language.
    void everyControlIsNamed_data() {
        QTest::addColumn<QString>("screen");
        // At least these controls, in English, must be there.
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("chats") << "chats" << QStringList{"Chats", "Contacts", "Settings", "Search", "annlee"};
        QTest::newRow("contacts") << "contacts" << QStringList{"Add contact", "boblee"};
        QTest::newRow("settings") << "settings" << QStringList{"Edit", "Privacy and security", "Notifications", "Sign out"};
        QTest::newRow("conversation") << "conversation" << QStringList{"Back", "annlee", "Call", "Attach", "Message", "Record voice message", "You: Hello Ann, see you at noon"};
        QTest::newRow("privacy") << "privacy" << QStringList{"Back", "Last seen"};
        QTest::newRow("passcode keypad") << "passcode" << QStringList{"1", "9", "0", "Delete"};
        QTest::newRow("appearance") << "appearance" << QStringList{"Back", "Message text size", "Ocean"};
    }
    void everyControlIsNamed() {
        QFETCH(QString, screen);
        QFETCH(QStringList, expected);
        backToTabs();
        QVERIFY2(reach(screen), qPrintable(screen));

        const QHash<QString, QString> en = table(QStringLiteral("en"));
        const QHash<QString, QString> ru = table(QStringLiteral("ru"));
        QVERIFY(!en.isEmpty() && !ru.isEmpty());

        QHash<QObject*, QString> english;
        const QList<Control> shown = controls();
        QStringList names;
        for (const Control& c : shown) {
            QVERIFY2(!c.name.trimmed().isEmpty(), qPrintable(QStringLiteral("no name: role %1 at %2")
                                                                 .arg(int(c.role), 0, 16)
                                                                 .arg(c.where)));
            QVERIFY2(!looksLikeAnId(c.name), qPrintable(QStringLiteral("\"%1\" at %2").arg(c.name, c.where)));
            english.insert(c.object, c.name);
            // Names from people come isolated (bidi marks around them).
            names << QString(c.name).remove(QRegularExpression(QStringLiteral("[\\x{2066}-\\x{2069}]")));
        }
        for (const QString& name : expected)
            QVERIFY2(names.contains(name), qPrintable(name + QStringLiteral(" missing among: ") + names.join(u'|')));

        // The same controls in Russian: a name taken from the tables reads as
        // the Russian table has it.
        L10n::shared().setLanguage(QStringLiteral("ru"));
        int translated = 0;
        for (const Control& c : controls()) {
            QVERIFY2(!c.name.trimmed().isEmpty() && !looksLikeAnId(c.name),
                     qPrintable(QStringLiteral("\"%1\" at %2").arg(c.name, c.where)));
            const QString before = english.value(c.object);
            const QStringList keys = en.keys(before);
            if (before.isEmpty() || keys.isEmpty())
                continue;
            const bool differs = std::all_of(keys.begin(), keys.end(), [&](const QString& k) { return ru.value(k) != before; });
            if (!differs)
                continue;
            QStringList russian;
            for (const QString& k : keys)
                russian << ru.value(k);
            QVERIFY2(russian.contains(c.name), qPrintable(QStringLiteral("\"%1\" stayed \"%2\" at %3")
                                                               .arg(before, c.name, c.where)));
            ++translated;
        }
        QVERIFY2(translated >= 1, "no name from the tables on this screen");
    }

    // A message row says who wrote it and, for the user's own, whether it
    // was sent or read, in the interface's language; the messages and the
    // chats are each a list whose rows are its items.
    void messageRowsSayWhoAndHowFar() {
        backToTabs();
        QVERIFY(reach(QStringLiteral("conversation")));
        const auto plain = [](QString text) { return text.remove(QRegularExpression(QStringLiteral("[\\x{2066}-\\x{2069}]"))); };
        // The list item whose name ends with `text` (names from people isolated or not).
        const auto row = [&](const QString& text) -> QAccessibleInterface* {
            for (const Control& c : controls())
                if (c.role == QAccessible::ListItem && plain(c.name).endsWith(text))
                    return QAccessible::queryAccessibleInterface(c.object);
            return nullptr;
        };
        const auto said = [&](const QString& text, QAccessible::Text what) {
            QAccessibleInterface* found = row(text);
            return found ? found->text(what) : QString();
        };
        QAccessibleInterface* mine = row(QStringLiteral("see you at noon"));
        QAccessibleInterface* theirs = row(QStringLiteral("Hello from Ann Lee"));
        QVERIFY(mine && theirs);
        QCOMPARE(mine->text(QAccessible::Name), QStringLiteral("You: Hello Ann, see you at noon"));
        QVERIFY2(mine->text(QAccessible::Description).endsWith(QStringLiteral(", Sent")),
                 qPrintable(mine->text(QAccessible::Description)));
        QCOMPARE(plain(theirs->text(QAccessible::Name)), QStringLiteral("annlee: Hello from Ann Lee"));
        // An incoming message has its time and no state.
        QVERIFY(!theirs->text(QAccessible::Description).contains(u','));
        for (QAccessibleInterface* r : {mine, theirs}) {
            QVERIFY(r->parent());
            QCOMPARE(r->parent()->role(), QAccessible::List);
        }

        // Ann reads it.
        j.pushFrame({{QStringLiteral("type"), QStringLiteral("read_receipt")}, {QStringLiteral("chat_id"), annChat},
                     {QStringLiteral("user_id"), peers.first()}, {QStringLiteral("message_id"), ownMessage}});
        QTRY_VERIFY(said(QStringLiteral("see you at noon"), QAccessible::Description).endsWith(QStringLiteral(", Read")));

        // In Russian, the rows already shown say it in Russian.
        L10n::shared().setLanguage(QStringLiteral("ru"));
        const QHash<QString, QString> ru = table(QStringLiteral("ru"));
        QTRY_COMPARE(said(QStringLiteral("see you at noon"), QAccessible::Name),
                     ru.value(QStringLiteral("you")) + QStringLiteral(": Hello Ann, see you at noon"));
        QVERIFY(said(QStringLiteral("see you at noon"), QAccessible::Description)
                    .endsWith(QStringLiteral(", ") + ru.value(QStringLiteral("message_read"))));
        L10n::shared().setLanguage(QStringLiteral("en"));

        backToTabs();
        QVERIFY(reach(QStringLiteral("chats")));
        QAccessibleInterface* chat = row(QStringLiteral("annlee"));
        QVERIFY(chat && chat->parent());
        QCOMPARE(chat->parent()->role(), QAccessible::List);
    }

    // Tab walks the chats tab's rows top to bottom, each row taking the
    // keyboard focus in turn; Enter opens the chat of the focused row.
    void tabWalksRowsAndEnterOpens() {
        backToTabs();
        QVERIFY(reach(QStringLiteral("chats")));
        const QList<QQuickItem*> rows = chatRows();
        QCOMPARE(rows.size(), peers.size());
        // The list has the keys once its tab is picked; its first row the focus.
        QTRY_COMPARE(focusedRow(), rows.first());
        for (int i = 1; i < rows.size(); ++i) {
            j.key(Qt::Key_Tab);
            QTRY_COMPARE(focusedRow(), rows.at(i));
        }
        // Past the last row the focus leaves the list, and Shift+Tab brings it back.
        j.key(Qt::Key_Tab);
        QTRY_VERIFY(focusedRow() == nullptr);
        j.key(Qt::Key_Backtab);
        QTRY_COMPARE(focusedRow(), rows.last());
        j.key(Qt::Key_Backtab);
        QTRY_COMPARE(focusedRow(), rows.at(rows.size() - 2));

        const QString chat = rows.at(rows.size() - 2)->objectName().mid(int(qstrlen("chatRow_")));
        j.key(Qt::Key_Enter);
        QVERIFY(settled(QStringLiteral("stackedScreen_chat:") + chat));
        QCOMPARE(j.overlayCount(), 1);
        j.key(Qt::Key_Escape);
        QTRY_COMPARE(j.overlayCount(), 0);
    }
};

int main(int argc, char** argv) {
    FontSetup::configure(QFileInfo(QString::fromLocal8Bit(argv[0])).absolutePath() + QStringLiteral("/journey-fonts"),
                         QStringLiteral("en"));
    QGuiApplication app(argc, argv);
    QGuiApplication::setFont(QFont(FontSetup::uiFamily()));
    TestJourneyA11y test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_journey_a11y.moc"
