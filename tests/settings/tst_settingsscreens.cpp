// The settings screens and the lock, rendered from the real QML against the
// live test service and the stand-in fingerprint service, driven like a user
// would, and saved as pictures in <build>/screenshots.
#include <QtTest>

#include <QDBusConnection>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <memory>

#include "app/breloapp.h"
#include "app/qmlsetup.h"
#include "style/thememanager.h"
#include "platform/clock.h"
#include "platform/l10n.h"
#include "platform/userdefaults.h"
#include "session/authservice.h"
#include "settings/colorspectrum.h"
#include "settings/fingerprintreader.h"
#include "settings/passcodemanager.h"
#include "settings/privacyprefs.h"
#include "fakefprint.h"
#include "support/qmlscreen.h"
#include "support/sessionfixture.h"
#include "support/testenv.h"
#include "support/testserver.h"

#include "brelo_qmlplugins.h"

// Loads small pieces of QML into a real window, finds items by their object name, sends them mouse
// and key events, and checks both what the items show and what ends up in the shared passcode,
// theme, language and settings objects. One service, one signed-in app and one QML engine serve
// the whole run, while the window is closed after each test. Tests run in the order they are
// declared, and init() resets only the language, the fingerprint service and the passcode. Stored
// settings, theme values and users on the service therefore carry over from one test or data row
// to the next, and some tests clear or reuse them on purpose.
class TestSettingsScreens : public QObject {
    Q_OBJECT
    TestEnv env;
    TestServer server;
    FakeFprint fake;
    // Declared in this order so that destruction runs the other way round: the window goes before
    // the engine that made its items, and the app goes last of the three.
    std::unique_ptr<BreloApp> app;
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickWindow> window;
    // The id of the signed-in account, used to name the blocker when seeding blocked users. It
    // changes when blockedUsers() resets the service and signs in again.
    QString me;

    // The shared instance, the same one the lock, the settings view and each BreloApp react to, so
    // setting or removing a code here changes what they show.
    PasscodeManager& passcode() { return PasscodeManager::shared(); }

    QQuickWindow* show(const QByteArray& body, QSize size = {480, 800}) {
        return QmlScreen::show(*engine, window, body, size, QStringLiteral("SettingsScreenTest.qml"));
    }
    // Searched afresh on every call and null when there is no such item, which is what lets tests
    // wait for a sheet or a row to appear or to go.
    QQuickItem* item(const QString& name) { return QmlScreen::findItem(window.get(), name); }
    // A failed check returns from this helper only. The test is marked as failed but carries on
    // with its next statement.
    void click(QQuickItem* target) {
        QVERIFY(target);
        QVERIFY(QmlScreen::clickWhenStill(target));
    }
    void tap(const QString& name) { click(item(name)); }
    // Key codes for digits are consecutive, so '5' gives Key_0 + 5 = Key_5. Only digits may be
    // passed. The keys go to the window, so they reach whichever item has the active focus, not a
    // named keypad.
    void keys(const QString& digits) {
        for (const QChar c : digits)
            QTest::keyClick(window.get(), Qt::Key(Qt::Key_0 + c.digitValue()));
    }
    QImage grab(const QString& name, int settleMs = 450) { return QmlScreen::grab(window.get(), name, settleMs); }
    // A missing item reads as an empty string, so the retrying comparisons can poll for a text
    // before its item exists.
    QString text(const QString& name) {
        QQuickItem* i = item(name);
        return i ? i->property("text").toString() : QString();
    }
    // Looked up in the language that is current at the time of the call, so the expected texts
    // follow setLanguage() without a table for each language.
    static QString loc(const char* key) { return L10n::shared().localized(QString::fromLatin1(key)); }

    // The lock's keypad model (for its state) under the lock view.
    QObject* keypadModel(const QString& name) {
        // Null when the keypad is not there or has no object as its model. Callers use the result
        // unchecked, so call this only once the lock is shown.
        QQuickItem* keypad = item(name);
        return keypad ? keypad->property("model").value<QObject*>() : nullptr;
    }

    // An existing code is removed before the new one is stored, so the result does not depend on
    // what was set before. An empty string just leaves the lock off, which is how init() uses it.
    void setPasscode(const QString& code) {
        if (passcode().isSet())
            QVERIFY(passcode().removePasscode());
        if (!code.isEmpty())
            QVERIFY(passcode().storePasscode(code));
    }

private slots:
    void initTestCase() {
        QmlScreen::failOnQmlWarnings();
        QVERIFY(server.start());
        // Scaled waits run at a quarter of their length: 1 s of app time takes 250 ms here.
        Clock::setScale(0.25);
        // The fingerprint service stands in on the private session bus.
        passcode().fingerprint().setBus(QDBusConnection::sessionBus());
        // The sign-in has to come before the app is told that its window is shown, because that is
        // when the app reads the stored session. Without one the wait below would never see it
        // authenticated.
        me = SessionFixture::signIn(server, QStringLiteral("sasha.k"))["id"].toString();
        app = std::make_unique<BreloApp>();
        app->windowShown();  // the stored session is read once the window is on screen
        QTRY_VERIFY(app->authService()->isAuthenticated());
        // The app is handed over before the engine is prepared, and it is this instance that
        // rootSceneLock() locks and then watches through the scene.
        QmlSetup::useApp(*app);
        engine = std::make_unique<QQmlEngine>();
        QmlSetup::prepareEngine(*engine);
    }
    // Also runs before each data row. A test that needs a passcode, a fingerprint reader or
    // another language has to set it up itself, normally before it shows its view.
    void init() {
        QmlScreen::failOnQmlWarnings();
        L10n::shared().setLanguage(QStringLiteral("en"));
        fake.stop();
        fake.reset();
        passcode().setBiometricsEnabled(false);
        setPasscode(QString());
    }
    void cleanup() { QmlScreen::close(window); }
    // Items must not outlive the engine that created them, so the window is reset first. The app
    // is still alive at this point and goes with the members.
    void cleanupTestCase() {
        window.reset();
        engine.reset();
        fake.stop();
    }

    void lock_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("ru") << "ru";
    }
    // Two digits typed; on the wrong code the error; the right one unlocks.
    void lock() {
        QFETCH(QString, language);
        L10n::shared().setLanguage(language);
        setPasscode(QStringLiteral("2580"));
        // The view only signals that it was unlocked; the counter added here records how often, so
        // the end of the test can tell one unlock from none or two.
        QVERIFY(show("LockView { objectName: \"lock\"; anchors.fill: parent; "
                     "property int unlocks: 0; onUnlock: unlocks++ }"));
        QCOMPARE(text(QStringLiteral("passcodeTitle")), loc("passcode_unlock"));
        QVERIFY(!item(QStringLiteral("fingerprintKey"))->isVisible());
        // One digit from the on-screen pad and one from the keyboard: a count of 2 shows that both
        // feed the same entry.
        tap(QStringLiteral("padKey_2"));
        keys(QStringLiteral("5"));
        QObject* keypad = keypadModel(QStringLiteral("lockKeypad"));
        QCOMPARE(keypad->property("typedCount").toInt(), 2);
        // Backspace takes the last digit back, like the pad's delete key.
        QTest::keyClick(window.get(), Qt::Key_Backspace);
        QCOMPARE(keypad->property("typedCount").toInt(), 1);
        keys(QStringLiteral("5"));
        QCOMPARE(keypad->property("typedCount").toInt(), 2);
        grab(QStringLiteral("lock-") + language);

        // The entry already holds 2 and 5, so this completes 2599, and the fourth digit sets off
        // the check without a confirm key. The check finishes later, hence the wait for the
        // message.
        keys(QStringLiteral("99"));
        QTRY_COMPARE(text(QStringLiteral("passcodeMessage")), loc("passcode_wrong"));
        if (language == QLatin1String("en"))
            grab(QStringLiteral("lock-wrong-en"));
        // Four fresh digits are enough to unlock, so the wrong entry must have been cleared. The
        // count of exactly 1 also shows that the wrong code gave no unlock signal.
        keys(QStringLiteral("2580"));
        QTRY_COMPARE(item(QStringLiteral("lock"))->property("unlocks").toInt(), 1);
    }

    // Fingerprints on and a finger enrolled: the key, and the hint while the
    // automatic scan waits.
    void lockFingerprint() {
        setPasscode(QStringLiteral("2580"));
        passcode().setBiometricsEnabled(true);
        fake.device.result.clear();  // the finger never comes
        QVERIFY(fake.start());
        QVERIFY(show("LockView { objectName: \"lock\"; anchors.fill: parent }"));
        // The reader is found over the session bus, so the key, the hint and the scan turn up only
        // after the event loop has run. Each is waited for, not checked at once.
        QTRY_VERIFY(item(QStringLiteral("fingerprintKey"))->isVisible());
        QTRY_COMPARE(text(QStringLiteral("passcodeMessage")), loc("faceid_reason"));
        QTRY_VERIFY(fake.device.scanning);
        grab(QStringLiteral("lock-fingerprint-en"));
        // Minimised, the scan stops and the reader is released.
        window->showMinimized();
        QTRY_VERIFY(!fake.device.scanning);
        QTRY_VERIFY(!fake.device.claimed);
        // Stopping the scan and giving up the reader are separate steps on the device, and
        // together they must lead to a single release.
        QCOMPARE(fake.device.releases, 1);
    }

    // Nothing below the lock gets a click, a key or a shortcut.
    void lockSwallowsInput() {
        setPasscode(QStringLiteral("2580"));
        // The layer below listens for everything: presses of every button, the wheel, keys through
        // an item that asks for focus as well, and shortcuts, which do not depend on which item
        // has focus. The lock is above it with z: 1, so a counter that moves means input got past
        // the lock.
        QVERIFY(show("Item { anchors.fill: parent\n"
                     "  property int clicks: 0; property int keysBelow: 0; property int shortcuts: 0; property int wheels: 0\n"
                     "  objectName: \"below\"\n"
                     "  MouseArea { anchors.fill: parent; acceptedButtons: Qt.AllButtons; onPressed: parent.clicks++;\n"
                     "              onWheel: parent.wheels++ }\n"
                     "  Item { id: field; focus: true; Keys.onPressed: parent.keysBelow++ }\n"
                     "  Shortcut { sequences: [\"Escape\", \"Alt+Left\", StandardKey.Back]; onActivated: parent.shortcuts++ }\n"
                     "  LockView { objectName: \"lock\"; anchors.fill: parent; z: 1 }\n"
                     "}"));
        QQuickItem* below = item(QStringLiteral("below"));
        QTest::mouseClick(window.get(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
        QTest::mouseClick(window.get(), Qt::BackButton, Qt::NoModifier, QPoint(20, 20));
        QTest::mouseClick(window.get(), Qt::RightButton, Qt::NoModifier, QPoint(240, 700));
        // Escape and Alt+Left match the shortcuts declared below. Tab could move the focus out of
        // the lock, and the letter and Ctrl+W are keys the keypad has no digit for.
        QTest::keyClick(window.get(), Qt::Key_Escape);
        QTest::keyClick(window.get(), Qt::Key_Left, Qt::AltModifier);
        QTest::keyClick(window.get(), Qt::Key_Tab);
        QTest::keyClick(window.get(), Qt::Key_A);
        QTest::keyClick(window.get(), Qt::Key_W, Qt::ControlModifier);
        // An angle delta of -120 is one notch of an ordinary wheel, turned down. sendEvent()
        // delivers it before returning, so the counters can be read straight away.
        QWheelEvent wheel(QPointF(240, 400), window->mapToGlobal(QPointF(240, 400)), QPoint(), QPoint(0, -120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QGuiApplication::sendEvent(window.get(), &wheel);
        QCOMPARE(below->property("clicks").toInt(), 0);
        QCOMPARE(below->property("wheels").toInt(), 0);
        QCOMPARE(below->property("keysBelow").toInt(), 0);
        QCOMPARE(below->property("shortcuts").toInt(), 0);
        // The lock must still have the focus after the Tab above, and a count of 1 rather than
        // more shows that none of the earlier input was taken as a digit.
        keys(QStringLiteral("1"));
        QCOMPARE(keypadModel(QStringLiteral("lockKeypad"))->property("typedCount").toInt(), 1);
    }

    // The shell: locked at start when set, locked again by minimise or hide
    // but not by other window changes, the overlay only while signed in.
    void shellLock() {
        setPasscode(QStringLiteral("2580"));
        // A second app beside the shared one, because the locked state at start can only be seen
        // on an app constructed while a passcode is set.
        BreloApp locked;
        QVERIFY(locked.locked());  // from the settings, before anything is read
        // The overlay needs both the lock and a signed-in session, so it is checked only after the
        // session has been read.
        locked.windowShown();
        QTRY_VERIFY(locked.authService()->isAuthenticated());
        QVERIFY(locked.locked());
        QVERIFY(locked.lockOverlayVisible());
        locked.unlock();
        for (const QWindow::Visibility v : {QWindow::Windowed, QWindow::Maximized, QWindow::FullScreen}) {
            locked.windowVisibilityChanged(int(v));
            QVERIFY(!locked.locked());
        }
        locked.windowVisibilityChanged(int(QWindow::Minimized));
        QVERIFY(locked.locked());
        locked.unlock();
        // Back to a normal window first, still unlocked, so that the lock checked next comes from
        // hiding and not from the earlier minimise.
        locked.windowVisibilityChanged(int(QWindow::Windowed));
        locked.windowVisibilityChanged(int(QWindow::Hidden));
        QVERIFY(locked.locked());
        // Turning the passcode off hides the overlay at once.
        QVERIFY(passcode().removePasscode());
        QVERIFY(!locked.lockOverlayVisible());
        // No unlock or minimise happens in between: with a code set again, the overlay is back on
        // its own.
        setPasscode(QStringLiteral("2580"));
        QVERIFY(locked.lockOverlayVisible());
    }

    // The root scene shows the lock over the main screens and hides it on the right code.
    void rootSceneLock() {
        setPasscode(QStringLiteral("2580"));
        // The shared app was created before this passcode was set, so it has to be minimised to
        // become locked.
        app->windowVisibilityChanged(int(QWindow::Minimized));
        QVERIFY(app->lockOverlayVisible());
        QVERIFY(show("RootScene { anchors.fill: parent }", {900, 700}));
        QTRY_VERIFY(item(QStringLiteral("lockKeypad")));
        QVERIFY(item(QStringLiteral("lockKeypad"))->isVisible());
        keys(QStringLiteral("2580"));
        // The app's state and the layer's visibility are waited for separately, since the layer
        // may disappear later than the unlock. Ending unlocked also matters for later tests, which
        // share this app.
        QTRY_VERIFY(!app->locked());
        QTRY_VERIFY(!item(QStringLiteral("lockOverlayLayer"))->isVisible());
    }

    void passcodeSettings_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("ru") << "ru";
    }
    // Turning the lock on through the sheet, with a reader present.
    void passcodeSettings() {
        QFETCH(QString, language);
        L10n::shared().setLanguage(language);
        QVERIFY(fake.start());
        QVERIFY(show("PasscodeSettingsView { anchors.fill: parent }"));
        QVERIFY(item(QStringLiteral("passcodeEnableRow"))->isVisible());
        // A reader is present, yet the card stays hidden until there is a passcode for the
        // fingerprint to stand in for.
        QVERIFY(!item(QStringLiteral("biometricsCard"))->isVisible());
        tap(QStringLiteral("passcodeEnableRow"));
        QTRY_VERIFY(item(QStringLiteral("setKeypad")));
        // The first four digits only move the sheet on to its confirm step. Nothing is stored
        // before they have been repeated, which the two ways of cancelling below rely on.
        keys(QStringLiteral("1357"));
        QTRY_COMPARE(text(QStringLiteral("passcodeTitle")), loc("passcode_confirm"));
        if (language == QLatin1String("en"))
            grab(QStringLiteral("passcode-confirm-en"));
        // Escape closes the sheet and stores nothing.
        QTest::keyClick(window.get(), Qt::Key_Escape);
        QTRY_VERIFY(!item(QStringLiteral("setKeypad")));
        QVERIFY(!passcode().isSet());
        // So does a click outside it.
        tap(QStringLiteral("passcodeEnableRow"));
        QTRY_VERIFY(item(QStringLiteral("setKeypad")));
        keys(QStringLiteral("1357"));
        QTRY_COMPARE(text(QStringLiteral("passcodeTitle")), loc("passcode_confirm"));
        QTest::mouseClick(window.get(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
        QTRY_VERIFY(!item(QStringLiteral("setKeypad")));
        QVERIFY(!passcode().isSet());

        tap(QStringLiteral("passcodeEnableRow"));
        QTRY_VERIFY(item(QStringLiteral("setKeypad")));
        // The sheet was twice left at its confirm step. It must open at the first step again, or
        // the digits below would be compared with an abandoned entry.
        QTRY_COMPARE(text(QStringLiteral("passcodeTitle")), loc("passcode_enter"));
        // Both entries in one go: the first 1357 is the new code, the second confirms it. The
        // keypad has to take the fifth digit as the start of the second entry without a pause.
        keys(QStringLiteral("13571357"));
        QTRY_VERIFY(passcode().isSet());
        // A stored code closes the sheet.
        QTRY_VERIFY(!item(QStringLiteral("setKeypad")));
        // Checking a code is a coroutine; waitFor() runs the event loop until it has an answer.
        QVERIFY(QCoro::waitFor(passcode().verify(QStringLiteral("1357"))));
        QTRY_VERIFY(item(QStringLiteral("passcodeChangeRow"))->isVisible());
        QTRY_VERIFY(item(QStringLiteral("biometricsCard"))->isVisible());
        QVERIFY(!passcode().biometricsEnabled());
        tap(QStringLiteral("biometricsSwitch"));
        QTRY_VERIFY(passcode().biometricsEnabled());
        grab(QStringLiteral("passcode-settings-") + language);
        tap(QStringLiteral("passcodeDisableRow"));
        QVERIFY(!passcode().isSet());
        // Turning the passcode off also turns fingerprints off, so a code set later does not bring
        // them back unasked. The card hides too, although the reader is still there.
        QVERIFY(!passcode().biometricsEnabled());
        QTRY_VERIFY(item(QStringLiteral("passcodeEnableRow"))->isVisible());
        QVERIFY(!item(QStringLiteral("biometricsCard"))->isVisible());
    }

    void privacy_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("ru") << "ru";
        QTest::newRow("ja") << "ja";
    }
    void privacy() {
        QFETCH(QString, language);
        L10n::shared().setLanguage(language);
        setPasscode(QStringLiteral("2580"));
        // Written straight to the stored settings, where the keys have the prefix "privacy.";
        // PrivacyPrefs takes the same keys without it.
        UserDefaults::standard().setValue(QStringLiteral("privacy.last_seen_privacy"), QStringLiteral("contacts"));
        UserDefaults::standard().setValue(QStringLiteral("privacy.autodelete"), QStringLiteral("1week"));
        // The service is not reset between the language rows, so the two blocked users are seeded
        // in the first row only. Every row then expects the same count of 2.
        static bool blocked = false;
        if (!blocked) {
            for (const char* name : {"troll.one", "spam.bot"}) {
                const QJsonObject u = server.seedUser({{"username", name}, {"email", QString::fromLatin1(name) + "@example.test"}});
                server.control("POST", QStringLiteral("block"), {{"user_id", me}, {"blocked_id", u["id"].toString()}});
            }
            blocked = true;
        }
        QVERIFY(show("PrivacyView { anchors.fill: parent }", {480, 900}));
        QQuickItem* blockedRow = item(QStringLiteral("blockedRow"));
        // Each row names its value item "rowValue", so the search starts at the row and not at the
        // window. The count comes from the service and has to be waited for.
        QTRY_COMPARE(QmlScreen::findItem(blockedRow, QStringLiteral("rowValue"))->property("text").toString(),
                     QStringLiteral("2"));
        QCOMPARE(text(QStringLiteral("emailValue")), QStringLiteral("sasha.k@example.test"));
        QCOMPARE(QmlScreen::findItem(item(QStringLiteral("passcodeRow")), QStringLiteral("rowValue"))
                     ->property("text").toString(), loc("on"));
        QCOMPARE(QmlScreen::findItem(item(QStringLiteral("visibilityRow_last_seen_privacy")), QStringLiteral("rowValue"))
                     ->property("text").toString(), loc("privacy_contacts"));
        // The settings reader writes while the screen is open: the row follows.
        UserDefaults::standard().setValue(QStringLiteral("privacy.bio_privacy"), QStringLiteral("nobody"));
        // Compared without a wait: the row has to change while the value is being written.
        QCOMPARE(QmlScreen::findItem(item(QStringLiteral("visibilityRow_bio_privacy")), QStringLiteral("rowValue"))
                     ->property("text").toString(), loc("privacy_nobody"));
        grab(QStringLiteral("privacy-") + language);
        // Removed so that the next language row writes a real change. With "nobody" already
        // stored, the row would be right from the start and the check would prove nothing.
        UserDefaults::standard().remove(QStringLiteral("privacy.bio_privacy"));
    }

    void privacyOption() {
        // The privacy test leaves "contacts" stored here. With no value the view falls back to its
        // defaultValue, which puts the first checkmark on "everybody".
        UserDefaults::standard().remove(QStringLiteral("privacy.last_seen_privacy"));
        QVERIFY(show("PrivacyOptionView { anchors.fill: parent; titleKey: \"privacy_last_seen\";"
                     " storageKey: \"last_seen_privacy\"; defaultValue: \"everybody\";"
                     " options: privacyModel.visibilityOptions;"
                     " PrivacyViewModel { id: privacyModel } }"));
        QTRY_VERIFY(QmlScreen::findItem(item(QStringLiteral("option_everybody")), QStringLiteral("checkmark"))->isVisible());
        tap(QStringLiteral("option_contacts"));
        QVERIFY(QmlScreen::findItem(item(QStringLiteral("option_contacts")), QStringLiteral("checkmark"))->isVisible());
        QVERIFY(!QmlScreen::findItem(item(QStringLiteral("option_everybody")), QStringLiteral("checkmark"))->isVisible());
        // Read through the store and not from the view, which shows that the tap was saved and not
        // merely drawn.
        QCOMPARE(PrivacyPrefs::shared().value(QStringLiteral("last_seen_privacy")), QStringLiteral("contacts"));
        grab(QStringLiteral("privacy-option-en"));
    }

    void blockedUsers_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("ru") << "ru";
    }
    // Three users; a refused unblock shows the dialog with the service's
    // message and keeps the row; unblocking every one leads to the empty state.
    void blockedUsers() {
        QFETCH(QString, language);
        L10n::shared().setLanguage(language);
        // Drops the users seeded by the privacy test or by the previous language row, so the list
        // holds just the three below. The account goes too, hence the new sign-in and the new id
        // in me.
        server.reset();
        me = SessionFixture::signIn(server, QStringLiteral("sasha.k"))["id"].toString();
        QStringList ids;
        // Three shapes of name for the list to display: a username with a first name, first and
        // last names without a username, and a username alone.
        for (const QJsonObject& fields : {QJsonObject{{"username", "dmitry.v"}, {"first_name", "Dmitry"}},
                                          QJsonObject{{"first_name", "Lena"}, {"last_name", "Park"}},
                                          QJsonObject{{"username", "noisy_neighbour"}}}) {
            QJsonObject f = fields;
            f.insert("email", QStringLiteral("u%1@example.test").arg(ids.size()) + language);
            ids << server.seedUser(f)["id"].toString();
            server.control("POST", QStringLiteral("block"), {{"user_id", me}, {"blocked_id", ids.last()}});
        }
        QVERIFY(show("BlockedUsersView { objectName: \"blockedView\"; anchors.fill: parent }"));
        QTRY_VERIFY(item(QStringLiteral("blockedRow_") + ids.at(2)));
        QTRY_VERIFY(item(QStringLiteral("blockedCard"))->isVisible());
        grab(QStringLiteral("blocked-users-") + language);
        if (language != QLatin1String("en"))
            return;

        // A refused unblock: the dialog with the service's message, the row stays.
        server.inject("DELETE", "/api/users/" + ids.at(1) + "/block", {500}, 0, QStringLiteral("Unblocking is paused"));
        click(QmlScreen::findItem(item(QStringLiteral("blockedRow_") + ids.at(1)), QStringLiteral("unblockButton")));
        // A Qt Quick dialog is a QObject but not an item, so the item search cannot find it; the
        // texts and buttons inside it are items and can be found by name.
        QObject* dialog = window->findChild<QObject*>(QStringLiteral("unblockErrorDialog"));
        QVERIFY(dialog);
        // "opened" turns true only when the opening transition is over, and "visible" stays true
        // until the closing one has ended, so these two waits cover both animations.
        QTRY_VERIFY(dialog->property("opened").toBool());
        QCOMPARE(text(QStringLiteral("unblockErrorText")), QStringLiteral("Unblocking is paused"));
        QVERIFY(item(QStringLiteral("blockedRow_") + ids.at(1)));
        tap(QStringLiteral("unblockErrorOk"));
        QTRY_VERIFY(!dialog->property("visible").toBool());
        QVERIFY(item(QStringLiteral("blockedRow_") + ids.at(1)));

        QObject* list = item(QStringLiteral("blockedView"))->property("model").value<QObject*>();
        for (const QString& id : ids) {
            // Called by name, so the model needs an invokable "unblock" taking a QString. If the
            // call finds no match it does nothing, and the wait for the row to go then times out.
            QMetaObject::invokeMethod(list, "unblock", Q_ARG(QString, id));
            QTRY_VERIFY(!item(QStringLiteral("blockedRow_") + id));
        }
        QTRY_VERIFY(item(QStringLiteral("blockedEmpty"))->isVisible());
        grab(QStringLiteral("blocked-users-empty-en"));
    }

    void appearance_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("ru") << "ru";
    }
    void appearance() {
        QFETCH(QString, language);
        L10n::shared().setLanguage(language);
        QVERIFY(show("AppearanceView { objectName: \"appearance\"; anchors.fill: parent }", {480, 1000}));
        QQuickItem* custom = QmlScreen::findItem(item(QStringLiteral("accentPresets")), QStringLiteral("preset_custom"));
        click(custom);
        QTRY_VERIFY(item(QStringLiteral("accentPicker"))->isVisible());
        // A drag on the square, from the press: saturation across, brightness down.
        const std::optional<QPoint> at = QmlScreen::pointWhenStill(item(QStringLiteral("spectrumSquare")), QPointF(165, 55));
        QVERIFY(at);
        QTest::mousePress(window.get(), Qt::LeftButton, Qt::NoModifier, *at);
        QTest::mouseRelease(window.get(), Qt::LeftButton, Qt::NoModifier, *at);
        // These values fit a square 220 wide and high: 165 / 220 = 0.75 across, and 1 - 55 / 220 =
        // 0.75 down. The margin of 0.03 allows for about 6 units of offset.
        QVERIFY(qAbs(ThemeManager::shared().accentSaturation() - 0.75) < 0.03);
        QVERIFY(qAbs(ThemeManager::shared().accentBrightness() - 0.75) < 0.03);
        QCOMPARE(ThemeManager::shared().accentPreset(), QStringLiteral("custom"));
        // The expected text is worked out from the stored colour and not written out, so rounding
        // of the press position cannot make the label and the theme disagree.
        QCOMPARE(text(QStringLiteral("spectrumHex")),
                 ColorSpectrum::hexString(ThemeManager::shared().accentHue(), ThemeManager::shared().accentSaturation(),
                                          ThemeManager::shared().accentBrightness()));
        // The text slider takes arrow keys, one step each.
        QQuickItem* slider = item(QStringLiteral("fontSizeSlider"));
        // The clicks above left the focus elsewhere, and arrow keys reach the slider only while it
        // has the active focus.
        slider->forceActiveFocus();
        QTest::keyClick(window.get(), Qt::Key_Right);
        // One step up from 16. The fallback of 0 makes a value that was never stored fail the
        // comparison.
        QCOMPARE(UserDefaults::standard().doubleValue(QStringLiteral("brelo_font_size"), 0), 17.0);
        // Puts the size back to 16, because it is stored and the next language row expects to
        // reach 17 with one step again.
        QTest::keyClick(window.get(), Qt::Key_Left);
        grab(QStringLiteral("appearance-") + language, 600);
    }
    // In a wide window the content keeps to its column: the background hue bar
    // lies inside its clipped row, and a press at its right end picks the last hue.
    void appearanceWide() {
        QVERIFY(show("AppearanceView { anchors.fill: parent }", {1000, 1000}));
        click(QmlScreen::findItem(item(QStringLiteral("bgPresets")), QStringLiteral("preset_custom")));
        QQuickItem* bar = item(QStringLiteral("bgHueBar"));
        // The row opens gradually, so the bar can be visible while still cut off; the wait ends
        // when the row is at least as high as the bar. The bar is looked up once, before the wait,
        // so it must already exist by then.
        QTRY_VERIFY(bar && bar->isVisible() && bar->parentItem()->parentItem()->height() >= bar->height());
        QQuickItem* row = bar->parentItem()->parentItem();
        QVERIFY(row->clip());
        // Half a unit is left for rounding in the layout.
        QVERIFY2(bar->width() <= row->width() + 0.5,
                 qPrintable(QStringLiteral("bar %1 px in a row of %2 px").arg(bar->width()).arg(row->width())));
        // Three units from the right end: on a bar 400 wide that is 397 / 400, about 0.99, well
        // above the 0.97 asked for below. If the bar ran past its clipped row, this point would be
        // outside what can be pressed.
        QVERIFY(QmlScreen::clickWhenStill(bar, Qt::LeftButton, Qt::NoModifier, QPointF(bar->width() - 3, bar->height() / 2)));
        QVERIFY2(ThemeManager::shared().appHue() > 0.97, qPrintable(QString::number(ThemeManager::shared().appHue())));
    }

    void language_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("ru") << "ru";
        QTest::newRow("ja") << "ja";
    }
    void language() {
        QFETCH(QString, language);
        QVERIFY(show("LanguageSettingsView { objectName: \"languages\"; anchors.fill: parent }"));
        // init() has set English before each row, so the "en" row picks the current language again
        // while the other two make a real switch.
        tap(QStringLiteral("language_") + language);
        QCOMPARE(L10n::shared().language(), language);
        // loc() already answers in the new language here, so the open view must have updated its
        // title without being loaded again.
        QCOMPARE(item(QStringLiteral("languages"))->property("title").toString(), loc("language"));
        QVERIFY(QmlScreen::findItem(item(QStringLiteral("language_") + language), QStringLiteral("languageMark"))->isVisible());
        grab(QStringLiteral("language-") + language);
    }
};

// Unlike a guiless main, this one creates a GUI application before the test object, which the
// windows and the input events need.
QTEST_MAIN(TestSettingsScreens)
#include "tst_settingsscreens.moc"
#include "moc_fakefprint.cpp"
