// The passcode record, the manager's store and removal, and the keypad's
// states in both modes.
#include <QtTest>

#include <QCoroFuture>
#include <QPromise>
#include <memory>

#include "platform/keychain.h"
#include "platform/l10n.h"
#include "platform/userdefaults.h"
#include "settings/passcodeentrymodel.h"
#include "settings/passcodemanager.h"
#include "settings/passcodesettingsmodel.h"
#include "memorystore.h"
#include "support/testenv.h"

namespace {
// Checks the passcode from the stored record up through PasscodeManager to the keypad and settings
// models. The manager reaches its secrets through a Store of functions, here into a MemoryStore
// or, in the last test, the real Keychain; kKey names the item in both. Those functions point into
// the MemoryStore, so it is declared before the manager and outlives it. Checking a code is
// asynchronous: tests either block with QCoro::waitFor or let the event loop run with the QTRY
// macros.
const QString kKey = QStringLiteral("com.brelo.passcode");

// Suspends until the test finishes the promise behind `answer`. The future is taken by value so
// that the coroutine keeps its own copy while suspended; a reference could dangle by then.
QCoro::Task<std::optional<QString>> answerWhenGiven(QFuture<std::optional<QString>> answer) {
    co_return co_await answer;
}

// Presses the keys of `keys` ("0"-"9", "D" for delete), waiting after each
// for a running check to answer.
void press(PasscodeEntryModel& model, const QString& keys) {
    for (const QChar c : keys) {
        if (c == QLatin1Char('D'))
            model.deleteLast();
        else
            model.append(QString(c));
        // The fourth digit starts a check, and keys pressed during it are dropped, so without this
        // wait "12431234" would lose part of its second code. On a timeout the macro leaves only
        // press(), and the caller's own checks still run.
        QTRY_VERIFY_WITH_TIMEOUT(!model.isBusy(), 5000);
    }
}
}  // namespace

// Stores, managers and models are locals of each test; only the environment is shared, and init()
// resets it.
class TestPasscode : public QObject {
    Q_OBJECT
    TestEnv env;

private slots:
    void init() {
        env.reset();
        L10n::shared().setLanguage(QStringLiteral("en"));
    }

    // Each row gives the keys pressed and the state they leave: the number of dots, the title, the
    // error and the codes reported by completed(), in order. An empty list of completions means
    // that the signal must not have fired at all.
    void entryStates_data() {
        QTest::addColumn<PasscodeEntryModel::Mode>("mode");
        QTest::addColumn<QString>("stored");  // unlock mode: the passcode set beforehand, empty for none
        QTest::addColumn<QString>("keys");
        QTest::addColumn<int>("typed");
        QTest::addColumn<QString>("titleKey");
        QTest::addColumn<QString>("errorKey");
        QTest::addColumn<QStringList>("completions");

        const auto unlock = PasscodeEntryModel::Mode::Unlock;
        const auto set = PasscodeEntryModel::Mode::Set;
        const QString title = QStringLiteral("passcode_unlock");
        const QString enter = QStringLiteral("passcode_enter");
        const QString confirm = QStringLiteral("passcode_confirm");
        const QString wrong = QStringLiteral("passcode_wrong");
        const QString mismatch = QStringLiteral("passcode_mismatch");
        QTest::newRow("unlock: digits fill the dots") << unlock << "1234" << "12" << 2 << title << "" << QStringList{};
        QTest::newRow("unlock: match at the fourth digit") << unlock << "1234" << "1234" << 4 << title << "" << QStringList{"1234"};
        QTest::newRow("unlock: wrong code clears the dots") << unlock << "1234" << "1243" << 0 << title << wrong << QStringList{};
        QTest::newRow("unlock: nothing stored opens nothing") << unlock << "" << "1234" << 0 << title << wrong << QStringList{};
        // Both deletes meet an entry the failed check has already emptied, so they change neither
        // the dots nor the error.
        QTest::newRow("unlock: delete keeps the error") << unlock << "1234" << "1243DD" << 0 << title << wrong << QStringList{};
        // The 9 is the first digit of a new attempt, hence one dot and no error.
        QTest::newRow("unlock: next digit clears the error") << unlock << "1234" << "12439" << 1 << title << "" << QStringList{};
        QTest::newRow("unlock: retry after a wrong code") << unlock << "1234" << "12431234" << 4 << title << "" << QStringList{"1234"};
        // After the match the four dots stay, and 5, delete and 6 neither change them nor complete
        // a second time.
        QTest::newRow("unlock: keys after success are ignored") << unlock << "1234" << "12345D6" << 4 << title << "" << QStringList{"1234"};
        QTest::newRow("delete removes the last digit") << unlock << "1234" << "123D" << 2 << title << "" << QStringList{};
        QTest::newRow("delete on empty does nothing") << unlock << "1234" << "D" << 0 << title << "" << QStringList{};
        QTest::newRow("set: first entry asks to confirm") << set << "" << "1234" << 0 << confirm << "" << QStringList{};
        // The first four digits are put aside and the dots cleared, so the 5 counts as digit one
        // of the confirmation.
        QTest::newRow("set: fifth digit starts the confirmation") << set << "" << "12345" << 1 << confirm << "" << QStringList{};
        QTest::newRow("set: equal codes complete") << set << "" << "12341234" << 4 << confirm << "" << QStringList{"1234"};
        // A mismatch goes back to the first step, so the title asks to enter a code again, not to
        // confirm.
        QTest::newRow("set: different codes start over") << set << "" << "12341243" << 0 << enter << mismatch << QStringList{};
        // After the mismatch 5678 is taken as a new first entry. Had the old 1234 been kept, 5678
        // would be compared with it and give another mismatch.
        QTest::newRow("set: mismatch forgets both codes") << set << "" << "123412435678" << 0 << confirm << "" << QStringList{};
        QTest::newRow("set: new code after a mismatch") << set << "" << "1234124356785678" << 4 << confirm << "" << QStringList{"5678"};
        QTest::newRow("set: keys after success are ignored") << set << "" << "123412349" << 4 << confirm << "" << QStringList{"1234"};
    }
    void entryStates() {
        QFETCH(PasscodeEntryModel::Mode, mode);
        QFETCH(QString, stored);
        QFETCH(QString, keys);
        QFETCH(int, typed);
        QFETCH(QString, titleKey);
        QFETCH(QString, errorKey);
        QFETCH(QStringList, completions);

        MemoryStore memory;
        PasscodeManager manager(memory.store());
        if (!stored.isEmpty())
            QVERIFY(manager.storePasscode(stored));
        PasscodeEntryModel model;
        model.setManager(&manager);
        model.setMode(mode);
        QSignalSpy completed(&model, &PasscodeEntryModel::completed);

        press(model, keys);
        QCOMPARE(model.typedCount(), typed);
        QCOMPARE(model.title(), L10n::shared().localized(titleKey));
        QCOMPARE(model.errorKey(), errorKey);
        QStringList codes;
        for (const QList<QVariant>& args : completed)
            codes << args.at(0).toString();
        // Comparing the whole list also catches a code that is reported twice.
        QCOMPARE(codes, completions);
        // Set mode never offers fingerprints.
        if (mode == PasscodeEntryModel::Mode::Set)
            QVERIFY(!model.showsBiometricButton());
    }

    // The check runs off the GUI thread; keys pressed meanwhile are dropped.
    void keysIgnoredWhileChecking() {
        MemoryStore memory;
        PasscodeManager manager(memory.store());
        QVERIFY(manager.storePasscode(QStringLiteral("1234")));
        PasscodeEntryModel model;
        model.setManager(&manager);
        for (const char* d : {"1", "2", "4", "3"})
            model.append(QString::fromLatin1(d));
        // The event loop has not run since the fourth digit, so even a check that has already
        // finished can't have reported back.
        QVERIFY(model.isBusy());
        model.append(QStringLiteral("1"));
        model.deleteLast();
        // Still four: the extra digit was not added and the delete took nothing away.
        QCOMPARE(model.typedCount(), 4);
        QTRY_VERIFY(!model.isBusy());
        QCOMPARE(model.typedCount(), 0);
        QCOMPARE(model.errorKey(), QStringLiteral("passcode_wrong"));
    }

    // What the item holds, and that only a well-formed record of the code opens.
    void record() {
        MemoryStore memory;
        PasscodeManager manager(memory.store());
        QVERIFY(!manager.isSet());
        QVERIFY(manager.storePasscode(QStringLiteral("1234")));
        QVERIFY(manager.isSet());
        const QString first = memory.items.value(kKey);
        QVERIFY(first.startsWith(QStringLiteral("pbkdf2-sha256$")));
        QVERIFY(!first.contains(QStringLiteral("1234")));
        // The record is split by "$" into scheme, iteration count, salt and key, so part 1 is the
        // count.
        QCOMPARE(first.split(QLatin1Char('$')).value(1).toInt(), PasscodeManager::kIterations);

        // A second setting of the same code gives another record (new salt).
        QVERIFY(manager.storePasscode(QStringLiteral("1234")));
        QVERIFY(memory.items.value(kKey) != first);

        // A manager created later reads the item and checks against it.
        PasscodeManager later(memory.store());
        QVERIFY(later.isSet());
        // No readRecord() was called on this manager; verify() gets the item by itself.
        QVERIFY(QCoro::waitFor(later.verify(QStringLiteral("1234"))));
        QVERIFY(!QCoro::waitFor(later.verify(QStringLiteral("1235"))));
    }

    void foreignRecords_data() {
        QTest::addColumn<QString>("item");
        // A low iteration count keeps the test quick. The record is valid for 1234, the code tried
        // later, so a refusal can only be due to the part that is changed.
        const QString good = PasscodeManager::makeRecord(QStringLiteral("1234"), 1000);
        const QStringList parts = good.split(QLatin1Char('$'));
        // Replaces one part and leaves the others valid, so each row tests a single rule.
        const auto with = [&](int i, const QString& v) {
            QStringList p = parts;
            p[i] = v;
            return p.join(QLatin1Char('$'));
        };
        QTest::newRow("plain code") << QStringLiteral("1234");
        QTest::newRow("other scheme") << with(0, QStringLiteral("pbkdf2-sha1"));
        QTest::newRow("zero iterations") << with(1, QStringLiteral("0"));
        // QString::toInt() would accept the sign and read 1000, so this form has to be refused on
        // its own account.
        QTest::newRow("iterations with sign") << with(1, QStringLiteral("+1000"));
        // This still fits a 32-bit int, so parsing alone does not stop it; it needs an upper
        // limit, checked before the costly derivation starts.
        QTest::newRow("huge iterations") << with(1, QStringLiteral("2000000000"));
        QTest::newRow("salt not base64") << with(2, QStringLiteral("!!!"));
        QTest::newRow("empty salt") << with(2, QString());
        // Valid base64, but only three bytes long, so the length has to be checked and not just
        // the encoding.
        QTest::newRow("short key") << with(3, QStringLiteral("AAAA"));
        QTest::newRow("extra part") << good + QStringLiteral("$x");
        QTest::newRow("empty") << QString();
    }
    // No code opens any other stored form, and the check never crashes on one.
    void foreignRecords() {
        QFETCH(QString, item);
        QVERIFY(!PasscodeManager::recordMatches(item, QStringLiteral("1234")));
        MemoryStore memory;
        memory.items.insert(kKey, item);
        PasscodeManager manager(memory.store());
        manager.readRecord();
        // An unreadable item still counts as a set passcode: damage to the record keeps the lock
        // closed and does not remove it.
        QVERIFY(manager.isSet());
        QVERIFY(!QCoro::waitFor(manager.verify(QStringLiteral("1234"))));
        // Typing the stored text itself must not open either, so an item is never compared as a
        // plain code.
        QVERIFY(!QCoro::waitFor(manager.verify(item)));
    }

    void recordOfAnotherCount() {
        // Records keep their own count, so a change of the default still opens old ones.
        const QString record = PasscodeManager::makeRecord(QStringLiteral("0000"), 1000);
        QVERIFY(PasscodeManager::recordMatches(record, QStringLiteral("0000")));
        QVERIFY(!PasscodeManager::recordMatches(record, QStringLiteral("0001")));
    }

    // Store and removal are checked by reading back; a store that did not take
    // leaves the lock and the fingerprint setting as they were and says so.
    void storeRefusingChanges() {
        MemoryStore memory;
        PasscodeManager manager(memory.store());
        PasscodeSettingsModel settings;
        settings.setManager(&manager);

        // The store drops the write without any error, so only reading the item back can reveal
        // the failure.
        memory.refuseWrites = true;
        QVERIFY(!settings.storePasscode(QStringLiteral("1234")));
        QVERIFY(!manager.isSet());
        QCOMPARE(settings.error(), L10n::shared().localized(QStringLiteral("passcode_save_failed")));

        memory.refuseWrites = false;
        QVERIFY(settings.storePasscode(QStringLiteral("1234")));
        QVERIFY(settings.error().isEmpty());
        // Switched on so that the refused removal below has a fingerprint setting it could wrongly
        // clear.
        manager.setBiometricsEnabled(true);

        memory.refuseRemovals = true;
        QVERIFY(!settings.disablePasscode());
        QVERIFY(manager.isSet());
        QVERIFY(manager.biometricsEnabled());
        QVERIFY(!settings.error().isEmpty());
        // The failed removal must not have dropped the record the manager checks against, or the
        // user would be locked out.
        QVERIFY(QCoro::waitFor(manager.verify(QStringLiteral("1234"))));

        memory.refuseRemovals = false;
        QVERIFY(settings.disablePasscode());
        QVERIFY(!manager.isSet());
        QVERIFY(!manager.biometricsEnabled());
        QVERIFY(!memory.items.contains(kKey));
        QVERIFY(settings.error().isEmpty());
    }

    // Until its item has been read, the lock is what the user default last
    // recorded; the item's answer then decides, unless a passcode was set
    // meanwhile. A code typed before the answer is checked once it comes.
    void itemReadLater_data() {
        QTest::addColumn<bool>("recorded");    // the user default
        QTest::addColumn<bool>("stored");      // the item
        QTest::addColumn<bool>("setMeanwhile");
        QTest::addColumn<bool>("unrecorded");  // what the answer reports
        QTest::newRow("default and item agree") << true << true << false << false;
        QTest::newRow("item the default lost") << false << true << false << true;
        QTest::newRow("default without an item") << true << false << false << false;
        QTest::newRow("set while the read is out") << false << false << true << false;
    }
    // Holds back the item's answer to look at the manager before and after it. Before, isSet()
    // follows the user default; afterwards it follows the item, except in the last row, where a
    // passcode set in between wins over an answer that says there is none.
    void itemReadLater() {
        QFETCH(bool, recorded);
        QFETCH(bool, stored);
        QFETCH(bool, setMeanwhile);
        QFETCH(bool, unrecorded);
        UserDefaults::standard().setValue(QStringLiteral("passcode.set"), recorded);
        MemoryStore memory;
        if (stored)
            memory.items.insert(kKey, PasscodeManager::makeRecord(QStringLiteral("1234"), 1000));
        // Reads answer what the item held when they were asked, once let go.
        QList<std::pair<std::shared_ptr<QPromise<std::optional<QString>>>, std::optional<QString>>> reads;
        PasscodeManager::Store store = memory.store();
        // The synchronous load stays in place beside the delayed one, and the lambda keeps its own
        // copy of it.
        const auto load = store.load;
        store.loadAsync = [&reads, load](QString key) {
            // QPromise can only be moved, so it is shared between the list and this function.
            auto promise = std::make_shared<QPromise<std::optional<QString>>>();
            promise->start();
            // The item is read now and only its delivery waits. In the last row the answer is
            // therefore still empty although 5678 has been stored by the time it arrives.
            reads.append({promise, load(key)});
            return answerWhenGiven(promise->future());
        };
        PasscodeManager manager(store);
        QSignalSpy loaded(&manager, &PasscodeManager::recordLoaded);
        QCOMPARE(manager.isSet(), recorded);

        manager.readRecord();
        manager.readRecord();  // one read at a time
        QCOMPARE(reads.size(), 1);
        // Empty means no answer yet, which a plain bool could not tell from a refusal. Shared
        // ownership keeps it alive for a callback that comes after the test has returned early.
        const auto opened = std::make_shared<std::optional<bool>>();
        if (!setMeanwhile)
            manager.verify(QStringLiteral("1234")).then([opened](bool ok) { *opened = ok; });
        else
            QVERIFY(manager.storePasscode(QStringLiteral("5678")));
        // Gives an answer that comes too early the chance to show itself.
        QTest::qWait(50);
        QVERIFY(!opened->has_value());
        QVERIFY(!manager.recordRead());
        QCOMPARE(manager.isSet(), recorded || setMeanwhile);

        for (const auto& [promise, value] : reads) {
            promise->addResult(value);
            promise->finish();
        }
        QTRY_VERIFY(manager.recordRead());
        QCOMPARE(manager.isSet(), stored || setMeanwhile);
        // The fallback is the opposite of the expected value, so a default that was never written
        // fails as well.
        QCOMPARE(UserDefaults::standard().boolValue(QStringLiteral("passcode.set"), !manager.isSet()), manager.isSet());
        QCOMPARE(loaded.size(), 1);
        // True only in the row where the item exists but the user default did not know of it.
        QCOMPARE(loaded.first().first().toBool(), unrecorded);
        // The code typed before the read is now decided by the item: it opens where one was stored
        // and is refused where only the default claimed a passcode.
        if (!setMeanwhile)
            QTRY_COMPARE(*opened, std::optional<bool>(stored));
    }

    // The real secret store and the user default, across managers.
    void keychainAndDefaults() {
        {
            // The inner scope ends this manager before the next one is made, so `later` can know
            // the passcode and the fingerprint setting only from what was stored.
            PasscodeManager manager;
            QVERIFY(!manager.isSet());
            QVERIFY(!manager.biometricsEnabled());
            QVERIFY(manager.storePasscode(QStringLiteral("2468")));
            manager.setBiometricsEnabled(true);
        }
        QCOMPARE(UserDefaults::standard().value(QStringLiteral("passcode.biometrics")), QVariant(true));
        QVERIFY(!Keychain::load(kKey)->contains(QStringLiteral("2468")));
        PasscodeManager later;
        QVERIFY(later.isSet());
        QVERIFY(later.biometricsEnabled());
        QVERIFY(QCoro::waitFor(later.verify(QStringLiteral("2468"))));
        QVERIFY(later.removePasscode());
        QVERIFY(!Keychain::load(kKey));
        // Removal writes an explicit false; the key is not merely deleted.
        QCOMPARE(UserDefaults::standard().value(QStringLiteral("passcode.biometrics")), QVariant(false));
    }
};

QTEST_GUILESS_MAIN(TestPasscode)
#include "tst_passcode.moc"
