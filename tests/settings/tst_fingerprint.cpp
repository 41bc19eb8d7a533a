// Fingerprint unlock against a stand-in fingerprint service on the test's
// private session bus: availability, the scan's results, the reader always
// released, and the fingerprint setting of the passcode screen.
#include <QtTest>

#include <QDBusConnection>

#include "platform/l10n.h"
#include "settings/fingerprintreader.h"
#include "settings/passcodeentrymodel.h"
#include "settings/passcodemanager.h"
#include "settings/passcodesettingsmodel.h"
#include "fakefprint.h"
#include "memorystore.h"
#include "support/testenv.h"

class TestFingerprint : public QObject {
    Q_OBJECT
    TestEnv env;
    FakeFprint fake;
    MemoryStore memory;
    std::unique_ptr<PasscodeManager> manager;

    // A manager whose passcode is "1234", fingerprints allowed, over the private bus.
    void makeManager() {
        memory.items.clear();
        manager = std::make_unique<PasscodeManager>(memory.store());
        manager->fingerprint().setBus(QDBusConnection::sessionBus());
        QVERIFY(manager->storePasscode(QStringLiteral("1234")));
        manager->setBiometricsEnabled(true);
    }

private slots:
    void initTestCase() {
        if (!QDBusConnection::sessionBus().isConnected())
            QSKIP("needs a session bus (run under dbus-run-session)");
        L10n::shared().setLanguage(QStringLiteral("en"));
    }
    void init() {
        env.reset();
        fake.reset();
        QVERIFY(fake.start());
        makeManager();
    }
    void cleanup() {
        manager.reset();
        fake.stop();
    }

    void scan_data() {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<bool>("available");
        QTest::addColumn<bool>("matched");
        QTest::addColumn<int>("claims");
        QTest::newRow("no service") << "no-service" << false << false << 0;
        QTest::newRow("no device") << "no-device" << false << false << 0;
        QTest::newRow("no finger") << "no-finger" << false << false << 1;
        QTest::newRow("match") << "verify-match" << true << true << 1;
        QTest::newRow("no match") << "verify-no-match" << true << false << 1;
        QTest::newRow("reader disconnected") << "verify-disconnected" << true << false << 1;
        QTest::newRow("service gone during the scan") << "vanish" << true << false << 1;
        QTest::newRow("claim refused") << "refuse-claim" << true << false << 0;
    }
    void scan() {
        QFETCH(QString, setup);
        QFETCH(bool, available);
        QFETCH(bool, matched);
        QFETCH(int, claims);
        if (setup == QLatin1String("no-service"))
            fake.stop();
        else if (setup == QLatin1String("no-device"))
            fake.manager.hasDevice = false;
        else if (setup == QLatin1String("no-finger"))
            fake.device.fingers.clear();
        else if (setup == QLatin1String("refuse-claim"))
            fake.device.refuseClaim = true;
        else if (setup == QLatin1String("vanish"))
            fake.device.result.clear();
        else
            fake.device.result = setup;

        FingerprintReader& reader = manager->fingerprint();
        QCOMPARE(QCoro::waitFor(reader.isAvailable()), available);
        if (setup == QLatin1String("vanish"))
            QTimer::singleShot(150, [this] { fake.stop(); });
        QElapsedTimer clock;
        clock.start();
        const bool result = QCoro::waitFor(reader.authenticate());
        QCOMPARE(result, matched);
        QVERIFY(clock.elapsed() < 5000);
        QVERIFY(!reader.isScanning());
        // Whatever happened, a claimed reader is stopped and released again.
        if (setup != QLatin1String("vanish")) {
            QCOMPARE(fake.device.claims, claims);
            QCOMPARE(fake.device.releases, claims);
            QVERIFY(!fake.device.claimed);
            QVERIFY(!fake.device.scanning);
        }
    }

    // The availability check waits at most 2 s in all: a service that answers
    // slowly still counts, one that never answers counts as no reader.
    void slowService_data() {
        QTest::addColumn<int>("managerDelayMs");  // negative: never answers
        QTest::addColumn<int>("fingersDelayMs");
        QTest::addColumn<bool>("available");
        QTest::newRow("slow answers") << 300 << 300 << true;
        QTest::newRow("no default reader") << -1 << 0 << false;
        QTest::newRow("no list of fingers after a late reader") << 1200 << -1 << false;
    }
    void slowService() {
        QFETCH(int, managerDelayMs);
        QFETCH(int, fingersDelayMs);
        QFETCH(bool, available);
        fake.manager.answerDelayMs = managerDelayMs;
        fake.device.fingersDelayMs = fingersDelayMs;
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(QCoro::waitFor(manager->fingerprint().isAvailable()), available);
        // Each call given 2 s of its own would take 3.2 s in the last row.
        QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
    }

    // The lock starts a scan by itself when shown and shows where to put the
    // finger; a match unlocks with the empty code.
    void automaticAttemptUnlocks() {
        fake.device.resultDelayMs = 300;
        PasscodeEntryModel model;
        model.setManager(manager.get());
        QSignalSpy completed(&model, &PasscodeEntryModel::completed);
        QVERIFY(!model.showsBiometricButton());
        model.setActive(true);
        QTRY_VERIFY(model.showsBiometricButton());
        QTRY_VERIFY(model.isScanning());
        QCOMPARE(model.scanHint(), L10n::shared().localized(QStringLiteral("faceid_reason")));
        QTRY_COMPARE(completed.size(), 1);
        QCOMPARE(completed.at(0).at(0).toString(), QString());
        QVERIFY(model.isCompleted());
        QTRY_COMPARE(fake.device.releases, 1);
    }

    // A typed unlock, going to the background and the keypad's end each stop
    // the scan and release the reader; no late result reaches the keypad.
    void scanStops_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("typed unlock") << "typed";
        QTest::newRow("background") << "background";
        QTest::newRow("keypad gone") << "gone";
    }
    void scanStops() {
        QFETCH(QString, how);
        fake.device.result.clear();  // the finger never comes
        auto model = std::make_unique<PasscodeEntryModel>();
        model->setManager(manager.get());
        QSignalSpy completed(model.get(), &PasscodeEntryModel::completed);
        model->setActive(true);
        QTRY_VERIFY(fake.device.scanning);
        QVERIFY(model->isScanning());
        if (how == QLatin1String("typed")) {
            for (const char* d : {"1", "2", "3", "4"})
                model->append(QString::fromLatin1(d));
            QTRY_COMPARE(completed.size(), 1);
            QCOMPARE(completed.at(0).at(0).toString(), QStringLiteral("1234"));
        } else if (how == QLatin1String("background")) {
            model->setActive(false);
        } else {
            model.reset();
        }
        QTRY_VERIFY(!fake.device.scanning);
        QTRY_VERIFY(!fake.device.claimed);
        QCOMPARE(fake.device.verifyStops, 1);
        QCOMPARE(fake.device.releases, 1);
        if (model) {
            QVERIFY(!model->isScanning());
            QCOMPARE(completed.size(), how == QLatin1String("typed") ? 1 : 0);
        }
    }

    // Not allowed, or set mode: no fingerprint key and no scan.
    void notOffered_data() {
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<PasscodeEntryModel::Mode>("mode");
        QTest::newRow("setting off") << false << PasscodeEntryModel::Mode::Unlock;
        QTest::newRow("set mode") << true << PasscodeEntryModel::Mode::Set;
    }
    void notOffered() {
        QFETCH(bool, allowed);
        QFETCH(PasscodeEntryModel::Mode, mode);
        manager->setBiometricsEnabled(allowed);
        PasscodeEntryModel model;
        model.setManager(manager.get());
        model.setMode(mode);
        model.setActive(true);
        QTest::qWait(300);
        QVERIFY(!model.showsBiometricButton());
        model.tryBiometrics();
        QTest::qWait(100);
        QCOMPARE(fake.device.claims, 0);
    }

    // The passcode screen: the card only with a finger; turning the passcode
    // off also turns fingerprints off, setting it again keeps them off, and a
    // change keeps the setting.
    void settingsCard() {
        QVERIFY(memory.items.isEmpty() == false);
        PasscodeSettingsModel settings;
        settings.setManager(manager.get());
        settings.refreshBiometrics();
        QTRY_VERIFY(settings.biometricsAvailable());

        fake.device.fingers.clear();
        settings.refreshBiometrics();
        QTRY_VERIFY(!settings.biometricsAvailable());
        fake.device.fingers = {QStringLiteral("left-thumb")};
        settings.refreshBiometrics();
        QTRY_VERIFY(settings.biometricsAvailable());

        QVERIFY(manager->biometricsEnabled());
        QVERIFY(settings.storePasscode(QStringLiteral("9999")));  // change
        QVERIFY(manager->biometricsEnabled());
        QVERIFY(settings.disablePasscode());
        QVERIFY(!manager->biometricsEnabled());
        QVERIFY(settings.storePasscode(QStringLiteral("1111")));  // set again
        QVERIFY(!manager->biometricsEnabled());
    }
};

QTEST_GUILESS_MAIN(TestFingerprint)
#include "tst_fingerprint.moc"
#include "moc_fakefprint.cpp"
