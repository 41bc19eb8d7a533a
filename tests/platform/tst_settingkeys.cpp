/*
 * Checks typed application settings against the store beneath them: a row names a setting, the raw
 * value put under its key and the value the setting must then give. The settings differ in C++
 * type, so a table first wraps each one as a key and a reader returning a QVariant, which lets one
 * test body serve all rows. Values are written through the shared UserDefaults and read back
 * through the setting, so a renamed key, a changed default or a loosened type check fails a row.
 */
#include <QtTest>

#include <functional>

#include "platform/settingkeys.h"
#include "support/testenv.h"

// Stored files rely on the keys: each setting keeps its exact key, reads a
// stored value of its type and falls back to its default otherwise.
namespace {
template <class T>
QVariant read(const Setting<T>& s) {
    return QVariant::fromValue(s.get());
}
// An optional setting with no value becomes an invalid QVariant, so a row can expect "nothing"
// with the same marker it uses for "nothing stored".
template <>
QVariant read(const Setting<std::optional<QString>>& s) {
    const std::optional<QString> v = s.get();
    return v ? QVariant(*v) : QVariant();
}

struct Entry {
    QString key;
    std::function<QVariant()> read;
};

// The key is copied now, but the reader keeps a reference and calls get() anew on each use. The
// setting must therefore outlive the entry; a temporary passed here would leave the reader
// dangling.
template <class T>
Entry entry(const Setting<T>& s) {
    return {s.key(), [&s] { return read(s); }};
}

const QHash<QString, Entry>& settings() {
    using namespace SettingKeys;
    // Built once, on the first call. Sharing it between rows is harmless because it holds readers,
    // not values read earlier.
    static const QHash<QString, Entry> all = {
        {"fontSize", entry(fontSize)},
        {"bubbleCorners", entry(bubbleCorners)},
        {"accentPreset", entry(accentPreset)},
        {"backgroundPreset", entry(backgroundPreset)},
        {"accentHue", entry(accentHue)},
        {"accentSaturation", entry(accentSaturation)},
        {"accentBrightness", entry(accentBrightness)},
        {"appHue", entry(appHue)},
        {"appSaturation", entry(appSaturation)},
        {"appBrightness", entry(appBrightness)},
        {"notifications", entry(notifications)},
        {"haptics", entry(haptics)},
        {"language", entry(language)},
        {"activeAccount", entry(activeAccount)},
        {"savedAccounts", entry(savedAccounts)},
        {"accountsMigrated", entry(accountsMigrated)},
        {"hiddenMessages", entry(hiddenMessages)},
        {"allFolderPosition", entry(allFolderPosition)},
        {"audioSink", entry(audioSink)},
        {"audioSource", entry(audioSource)},
    };
    return all;
}
}  // namespace

class TestSettingKeys : public QObject {
    Q_OBJECT
    TestEnv m_env;

private slots:
    void init() {
        // QtTest calls init() before every data row, not just once per test function, so the store
        // is set up again for each row.
        UserDefaults::standard().useFile(m_env.path() + QStringLiteral("/defaults.json"));
        m_env.reset();
    }

    void readsTheStoredFile_data() {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("stored");  // invalid: nothing stored
        QTest::addColumn<QVariant>("read");
        const QVariant none;
        const QStringList hidden{QStringLiteral("c1:5")};
        // Stored as an int but expected as a double: the setting's own type decides what comes
        // back, not the type that was written.
        QTest::newRow("font size") << "fontSize" << "brelo_font_size" << QVariant(18) << QVariant(18.0);
        QTest::newRow("font size unset") << "fontSize" << "brelo_font_size" << none << QVariant(16.0);
        // A text that looks like a number is not converted: "18" gives the default 16.0, not 18.0.
        QTest::newRow("font size as text") << "fontSize" << "brelo_font_size" << QVariant("18") << QVariant(16.0);
        QTest::newRow("bubble corners") << "bubbleCorners" << "brelo_bubble_corners" << QVariant(8.5) << QVariant(8.5);
        QTest::newRow("accent preset") << "accentPreset" << "brelo_accent_color" << QVariant("ocean") << QVariant("ocean");
        QTest::newRow("accent preset unset") << "accentPreset" << "brelo_accent_color" << none << QVariant("violet");
        // Here a value is stored, but a number under a text setting counts as no value, so the
        // default is read.
        QTest::newRow("background preset unset") << "backgroundPreset" << "brelo_bg_preset" << QVariant(1)
                                                 << QVariant("midnight");
        QTest::newRow("accent hue") << "accentHue" << "brelo_accent_hue" << QVariant(0.5) << QVariant(0.5);
        QTest::newRow("accent saturation") << "accentSaturation" << "brelo_accent_sat" << none << QVariant(0.63);
        QTest::newRow("accent brightness") << "accentBrightness" << "brelo_accent_bri" << none << QVariant(0.96);
        QTest::newRow("app hue") << "appHue" << "brelo_app_hue" << QVariant(0.25) << QVariant(0.25);
        QTest::newRow("app saturation") << "appSaturation" << "brelo_app_sat" << none << QVariant(0.0);
        QTest::newRow("app brightness") << "appBrightness" << "brelo_app_bri" << none << QVariant(0.04);
        QTest::newRow("notifications off") << "notifications" << "brelo_notifications" << QVariant(false)
                                           << QVariant(false);
        QTest::newRow("notifications unset") << "notifications" << "brelo_notifications" << none << QVariant(true);
        // The text "false" is not a boolean, so the default true wins over what the text seems to
        // say.
        QTest::newRow("haptics as text") << "haptics" << "brelo_haptics" << QVariant("false") << QVariant(true);
        QTest::newRow("language") << "language" << "brelo_language" << QVariant("ja") << QVariant("ja");
        QTest::newRow("language unset") << "language" << "brelo_language" << none << none;
        QTest::newRow("active account") << "activeAccount" << "brelo_active_account" << QVariant("u1")
                                        << QVariant("u1");
        // The wrong type in a setting without a default reads as nothing, not as the text "7".
        QTest::newRow("active account a number") << "activeAccount" << "brelo_active_account" << QVariant(7) << none;
        QTest::newRow("saved accounts") << "savedAccounts" << "brelo_saved_accounts" << QVariant("[]")
                                        << QVariant("[]");
        QTest::newRow("accounts migrated unset") << "accountsMigrated" << "brelo_accounts_migrated" << none
                                                 << QVariant(false);
        // The reverse of the font size row: a whole number stored as a double is accepted by an
        // integer setting.
        QTest::newRow("all tab position") << "allFolderPosition" << "chats.folder.all_position" << QVariant(2.0)
                                          << QVariant(qint64(2));
        QTest::newRow("all tab position unset") << "allFolderPosition" << "chats.folder.all_position" << none
                                                << QVariant(qint64(0));
        QTest::newRow("audio output") << "audioSink" << "media.audioSink" << none << QVariant("autoaudiosink");
        QTest::newRow("audio input") << "audioSource" << "media.audioSource" << QVariant("pulsesrc")
                                     << QVariant("pulsesrc");
        QTest::newRow("hidden messages") << "hiddenMessages" << "brelo_hidden_messages" << QVariant(hidden)
                                         << QVariant(hidden);
    }
    void readsTheStoredFile() {
        QFETCH(QString, setting);
        QFETCH(QString, key);
        QFETCH(QVariant, stored);
        QFETCH(QVariant, read);
        // A name absent from the table yields a default Entry with an empty key. The key
        // comparison below then fails and leaves the test before the empty reader could be called.
        const Entry& e = settings()[setting];
        QCOMPARE(e.key, key);
        // An invalid QVariant means the key stays absent, so the row tests the fallback and not a
        // stored null.
        if (stored.isValid())
            UserDefaults::standard().setValue(key, stored);
        QCOMPARE(e.read(), read);
    }

    // A setting without a default is removed by storing nothing.
    void optionalSettingRemoves() {
        SettingKeys::activeAccount.set(QStringLiteral("u1"));
        QVERIFY(SettingKeys::activeAccount.isStored());
        SettingKeys::activeAccount.set(std::nullopt);
        QVERIFY(!SettingKeys::activeAccount.isStored());
        QCOMPARE(SettingKeys::activeAccount.get(), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestSettingKeys)
#include "tst_settingkeys.moc"
