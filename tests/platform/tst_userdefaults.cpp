/*
 * Exercises a key-value store kept in a JSON file: typed reads with fallbacks, keys taken
 * literally, change signals and what ends up on disk. The tests share one process-wide store,
 * which init() points at the main test file before each of them. To tell stored data from data
 * merely held in memory, they either move the store to a fresh copy of its file or parse the file
 * themselves and look at the raw JSON.
 */
#include <QtTest>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

#include "platform/userdefaults.h"
#include "support/testenv.h"

namespace {
UserDefaults& defaults() { return UserDefaults::standard(); }

// Points the defaults at a copy of their file: the copy is parsed afresh, as
// on the next start of the application (QSettings shares parsed files within
// a process, so reopening the same path would not read the disk again).
void reopenFromDisk(const QString& dir) {
    // QFile::copy does not overwrite an existing file, so each copy needs a name of its own. The
    // counter lasts for the whole process and keeps counting across tests.
    static int n = 0;
    const QString copy = dir + QStringLiteral("/reopened-%1.json").arg(++n);
    // Pending writes must be in the file before it is copied, or the copy would lack them.
    defaults().sync();
    QVERIFY(QFile::copy(defaults().fileName(), copy));
    defaults().useFile(copy);
}

// Gives an empty object when the file cannot be opened or does not hold a JSON object, so a check
// for a key then simply fails.
QJsonObject fileContents() {
    defaults().sync();
    QFile f(defaults().fileName());
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}
}  // namespace

class TestUserDefaults : public QObject {
    Q_OBJECT
    TestEnv m_env;
    // Members are initialised in declaration order, so this must stay below m_env, whose path it
    // uses.
    const QString m_file = m_env.path() + QStringLiteral("/defaults.json");

private slots:
    void init() {
        // A test that reopened from disk leaves the store on a copy; this brings it back to the
        // main file.
        defaults().useFile(m_file);
        m_env.reset();
    }

    void typesSurviveReopen() {
        defaults().setValue(QStringLiteral("brelo_active_account"), QStringLiteral("u-42"));
        defaults().setValue(QStringLiteral("brelo_haptics"), false);
        defaults().setValue(QStringLiteral("brelo_notifications"), true);
        defaults().setValue(QStringLiteral("brelo_accent_hue"), 0.625);
        defaults().setValue(QStringLiteral("brelo_font_size"), 17);
        // 2^40 does not fit in 32 bits, yet is below 2^53 and so exact as a double. It shows up
        // any narrowing to int on the way to the file and back.
        defaults().setValue(QStringLiteral("brelo_big"), qint64(1) << 40);
        defaults().setValue(QStringLiteral("brelo_hidden_messages"),
                            QStringList{QStringLiteral("c1:5"), QStringLiteral("c2:7")});
        // A list of one must come back as a list and not collapse into its only text.
        defaults().setValue(QStringLiteral("brelo_one"), QStringList{QStringLiteral("only")});
        defaults().setValue(QStringLiteral("brelo_none"), QStringList{});
        defaults().setValue(QStringLiteral("brelo_numeric_text"), QStringLiteral("16"));
        defaults().setValue(QStringLiteral("brelo_bool_text"), QStringLiteral("true"));
        defaults().setValue(QStringLiteral("brelo_saved_accounts"), QStringLiteral("[{\"id\":\"u-42\"}]"));

        reopenFromDisk(m_env.path());

        QCOMPARE(defaults().string(QStringLiteral("brelo_active_account")), std::optional<QString>(QStringLiteral("u-42")));
        // The fallback is the opposite of the stored value, here and in the next check, so a lost
        // value cannot pass by luck.
        QCOMPARE(defaults().boolValue(QStringLiteral("brelo_haptics"), true), false);
        QCOMPARE(defaults().boolValue(QStringLiteral("brelo_notifications"), false), true);
        QCOMPARE(defaults().doubleValue(QStringLiteral("brelo_accent_hue"), 0), 0.625);
        QCOMPARE(defaults().intValue(QStringLiteral("brelo_font_size"), 0), qint64(17));
        // The same stored 17 can be read as an integer or as a double.
        QCOMPARE(defaults().doubleValue(QStringLiteral("brelo_font_size"), 0), 17.0);
        QCOMPARE(defaults().intValue(QStringLiteral("brelo_big"), 0), qint64(1) << 40);
        QCOMPARE(defaults().stringList(QStringLiteral("brelo_hidden_messages")),
                 (QStringList{QStringLiteral("c1:5"), QStringLiteral("c2:7")}));
        QCOMPARE(defaults().stringList(QStringLiteral("brelo_one")), QStringList{QStringLiteral("only")});
        // stringList() gives an empty list for an absent key too, so only contains() can tell that
        // the empty list was really stored.
        QVERIFY(defaults().contains(QStringLiteral("brelo_none")));
        QCOMPARE(defaults().stringList(QStringLiteral("brelo_none")), QStringList());
        // Texts stay texts, even when they look like numbers or booleans.
        QCOMPARE(defaults().string(QStringLiteral("brelo_numeric_text")), std::optional<QString>(QStringLiteral("16")));
        // The fallback -1 comes back, not 16: a numeric read does not parse text.
        QCOMPARE(defaults().intValue(QStringLiteral("brelo_numeric_text"), -1), qint64(-1));
        QCOMPARE(defaults().string(QStringLiteral("brelo_bool_text")), std::optional<QString>(QStringLiteral("true")));
        QCOMPARE(defaults().boolValue(QStringLiteral("brelo_bool_text"), false), false);
        QCOMPARE(defaults().data(QStringLiteral("brelo_saved_accounts")), QByteArray("[{\"id\":\"u-42\"}]"));
        // Numbers and booleans are not texts.
        QVERIFY(!defaults().string(QStringLiteral("brelo_font_size")));
        QVERIFY(!defaults().string(QStringLiteral("brelo_haptics")));
        QVERIFY(defaults().data(QStringLiteral("brelo_font_size")).isEmpty());
    }

    void fileKeepsJsonTypes() {
        defaults().setValue(QStringLiteral("s"), QStringLiteral("x"));
        defaults().setValue(QStringLiteral("b"), true);
        defaults().setValue(QStringLiteral("n"), 16);
        defaults().setValue(QStringLiteral("l"), QStringList{QStringLiteral("a")});
        const QJsonObject o = fileContents();
        QVERIFY(o.value(QStringLiteral("s")).isString());
        QVERIFY(o.value(QStringLiteral("b")).isBool());
        // JSON has a single number type, so the integer 16 also reports isDouble().
        QVERIFY(o.value(QStringLiteral("n")).isDouble());
        QVERIFY(o.value(QStringLiteral("l")).isArray());
    }

    // Where a fallback can be passed, it differs from false or zero, so a read that ignored it and
    // returned an empty value would fail.
    void missingValuesFallBack() {
        QVERIFY(!defaults().contains(QStringLiteral("absent")));
        QVERIFY(!defaults().string(QStringLiteral("absent")));
        QCOMPARE(defaults().boolValue(QStringLiteral("absent"), true), true);
        QCOMPARE(defaults().doubleValue(QStringLiteral("absent"), 16.0), 16.0);
        QCOMPARE(defaults().intValue(QStringLiteral("absent"), 3), qint64(3));
        QCOMPARE(defaults().stringList(QStringLiteral("absent")), QStringList());
        QVERIFY(defaults().data(QStringLiteral("absent")).isEmpty());
    }

    // Each key here contains a dot and letters, and new rows must too: the near-miss checks change
    // the case and swap dots for underscores, and a key left unchanged by that would be found.
    void dottedKeysAreVerbatim_data() {
        QTest::addColumn<QString>("key");
        QTest::newRow("privacy") << QStringLiteral("privacy.last_seen_privacy");
        QTest::newRow("folder position") << QStringLiteral("chats.folder.all_position");
        QTest::newRow("biometrics") << QStringLiteral("passcode.biometrics");
        QTest::newRow("contacts of an account") << QStringLiteral("brelo_contacts_6f1c-4e2a.b");
        QTest::newRow("upper case") << QStringLiteral("Brelo_Mixed.Case");
    }
    void dottedKeysAreVerbatim() {
        QFETCH(QString, key);
        defaults().setValue(key, QStringLiteral("contacts"));
        QVERIFY(fileContents().contains(key));  // the key as written, not split into groups
        reopenFromDisk(m_env.path());
        QVERIFY(defaults().contains(key));
        QCOMPARE(defaults().string(key), std::optional<QString>(QStringLiteral("contacts")));
        // No near miss matches it.
        QVERIFY(!defaults().contains(key.toLower() == key ? key.toUpper() : key.toLower()));
        QVERIFY(!defaults().contains(QString(key).replace(QLatin1Char('.'), QLatin1Char('_'))));
    }

    void dottedFamiliesDoNotCollide() {
        defaults().setValue(QStringLiteral("privacy.last_seen_privacy"), QStringLiteral("nobody"));
        defaults().setValue(QStringLiteral("privacy.groups_privacy"), QStringLiteral("contacts"));
        defaults().setValue(QStringLiteral("chats.folder.all_position"), 2);
        // This key is also the prefix of the one above. If dots made nested groups, one name would
        // have to be both a value and a group.
        defaults().setValue(QStringLiteral("chats.folder"), QStringLiteral("other"));
        reopenFromDisk(m_env.path());
        QCOMPARE(defaults().string(QStringLiteral("privacy.last_seen_privacy")), std::optional<QString>(QStringLiteral("nobody")));
        QCOMPARE(defaults().string(QStringLiteral("privacy.groups_privacy")), std::optional<QString>(QStringLiteral("contacts")));
        QCOMPARE(defaults().intValue(QStringLiteral("chats.folder.all_position"), 0), qint64(2));
        QCOMPARE(defaults().string(QStringLiteral("chats.folder")), std::optional<QString>(QStringLiteral("other")));
        // The shared prefix of two stored keys is not itself a key.
        QVERIFY(!defaults().contains(QStringLiteral("privacy")));
    }

    void replaceChangesType() {
        defaults().setValue(QStringLiteral("k"), QStringLiteral("text"));
        defaults().setValue(QStringLiteral("k"), 5);
        // The number replaces the text entirely: the old value must not remain readable under its
        // former type.
        QVERIFY(!defaults().string(QStringLiteral("k")));
        QCOMPARE(defaults().intValue(QStringLiteral("k"), 0), qint64(5));
        reopenFromDisk(m_env.path());
        QCOMPARE(defaults().intValue(QStringLiteral("k"), 0), qint64(5));
    }

    void removeForgets() {
        defaults().setValue(QStringLiteral("privacy.bio_privacy"), QStringLiteral("nobody"));
        defaults().remove(QStringLiteral("privacy.bio_privacy"));
        QVERIFY(!defaults().contains(QStringLiteral("privacy.bio_privacy")));
        // Checked again on a copy, since a key removed only in memory would return on the next
        // start.
        reopenFromDisk(m_env.path());
        QVERIFY(!defaults().contains(QStringLiteral("privacy.bio_privacy")));
    }

    void changedOnSetAndRemove() {
        QSignalSpy spy(&defaults(), &UserDefaults::changed);
        defaults().setValue(QStringLiteral("privacy.last_seen_privacy"), QStringLiteral("contacts"));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("privacy.last_seen_privacy"));
        // When the signal arrives, the new value is already readable.
        QString seen;
        // Sender and receiver live in the same thread, so the slot runs directly inside setValue()
        // or remove(), and "seen" is up to date once that call returns.
        auto c = connect(&defaults(), &UserDefaults::changed, this, [&](const QString& key) {
            seen = defaults().string(key).value_or(QStringLiteral("<none>"));
        });
        defaults().setValue(QStringLiteral("privacy.last_seen_privacy"), QStringLiteral("nobody"));
        QCOMPARE(seen, QStringLiteral("nobody"));
        defaults().remove(QStringLiteral("privacy.last_seen_privacy"));
        QCOMPARE(seen, QStringLiteral("<none>"));
        // The lambda refers to the local "seen", while the test object outlives this function.
        // Left connected, it would write to a dead variable on the next change.
        disconnect(c);
        // Two sets and one removal make three signals, so index 2 below is the removal, which
        // carries its key just as a set does.
        QCOMPARE(spy.count(), 3);
        QCOMPARE(spy.at(2).at(0).toString(), QStringLiteral("privacy.last_seen_privacy"));
        // Removing what is not there changes nothing.
        defaults().remove(QStringLiteral("privacy.last_seen_privacy"));
        QCOMPARE(spy.count(), 3);
    }

    void clearAnnouncesEveryKey() {
        defaults().setValue(QStringLiteral("a"), 1);
        defaults().setValue(QStringLiteral("chats.folder.all_position"), 1);
        // The spy starts after the two writes, so it records only the signals from clear().
        QSignalSpy spy(&defaults(), &UserDefaults::changed);
        defaults().clear();
        QStringList keys;
        for (const QList<QVariant>& args : spy)
            keys << args.at(0).toString();
        // Sorted so that the test does not depend on the order in which the keys are announced.
        keys.sort();
        QCOMPARE(keys, (QStringList{QStringLiteral("a"), QStringLiteral("chats.folder.all_position")}));
        QVERIFY(!defaults().contains(QStringLiteral("a")));
    }

    void writesReachTheDiskAtOnce() {
        defaults().setValue(QStringLiteral("brelo_language"), QStringLiteral("ru"));
        // The file is read directly, not through fileContents(), because that helper calls sync()
        // first and would hide a write that was still pending.
        QFile f(defaults().fileName());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(QJsonDocument::fromJson(f.readAll()).object().value(QStringLiteral("brelo_language")).toString(),
                 QStringLiteral("ru"));
    }

    void corruptFileReadsAsEmpty() {
        const QString path = m_env.path() + QStringLiteral("/corrupt.json");
        {
            // The inner block closes the file, which flushes the text to disk before the store
            // opens it.
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("{ not json");
        }
        defaults().useFile(path);
        QVERIFY(!defaults().contains(QStringLiteral("not json")));
        // The store stays usable after a failed parse, and reads give their fallbacks as they do
        // for absent keys.
        QCOMPARE(defaults().boolValue(QStringLiteral("brelo_haptics"), true), true);
    }
};

QTEST_GUILESS_MAIN(TestUserDefaults)
#include "tst_userdefaults.moc"
