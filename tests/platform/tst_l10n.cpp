/*
 * Checks how L10n picks the start language, how a switch is stored and looked up, and whether the
 * JSON tables match the English one. The choice travels through UserDefaults: the tests write or
 * read "brelo_language" there and compare it with what L10n reports. L10n::shared() is one object
 * for the whole process, so a test that looks up a text sets the language itself first.
 */
#include <QtTest>

#include "platform/l10n.h"
#include "platform/userdefaults.h"
#include "support/testenv.h"

class TestL10n : public QObject {
    Q_OBJECT
    TestEnv env;

private slots:
    // Qt Test calls this before each test function and before each data row. The initialLanguage
    // rows need it, because a saved language would win over the list they pass.
    void init() { env.reset(); }

    void initialLanguage_data() {
        QTest::addColumn<QStringList>("preferred");
        QTest::addColumn<QString>("language");
        // Only the first preference counts. German is supported, as the next row shows, yet "de"
        // in second place is not tried and the result is English.
        QTest::newRow("pt-BR unsupported") << QStringList{"pt-BR", "de"} << "en";
        QTest::newRow("de-AT") << QStringList{"de-AT"} << "de";
        QTest::newRow("zh-Hans-CN") << QStringList{"zh-Hans-CN"} << "zh";
        QTest::newRow("none") << QStringList{} << "en";
    }
    void initialLanguage() {
        QFETCH(QStringList, preferred);
        QFETCH(QString, language);
        QCOMPARE(L10n::initialLanguage(preferred), language);
    }

    void savedLanguageUsedAsIs() {
        // "xx" is no supported language, but a saved choice is returned unchecked, even ahead of
        // the supported "de" in the list.
        UserDefaults::standard().setValue(QStringLiteral("brelo_language"), QStringLiteral("xx"));
        QCOMPARE(L10n::initialLanguage({QStringLiteral("de")}), QStringLiteral("xx"));
    }

    void switchingLanguageStoresAndLooksUp() {
        L10n& l = L10n::shared();
        QSignalSpy spy(&l, &L10n::languageChanged);
        // Going through English first makes "ja" a real change whatever language was set before.
        // The spy check below accepts one signal or more, so it holds whether or not this first
        // call emits one.
        l.setLanguage(QStringLiteral("en"));
        l.setLanguage(QStringLiteral("ja"));
        QCOMPARE(UserDefaults::standard().string(QStringLiteral("brelo_language")), QStringLiteral("ja"));
        QCOMPARE(l.localized(QStringLiteral("just_now")), QStringLiteral("たった今"));
        QVERIFY(spy.count() >= 1);
        QCOMPARE(l.localized(QStringLiteral("no_such_key_anywhere")), QStringLiteral("no_such_key_anywhere"));
    }

    void languageWithoutTableUsesBaseTable() {
        L10n& l = L10n::shared();
        l.setLanguage(QStringLiteral("xx"));
        QCOMPARE(l.language(), QStringLiteral("xx"));
        QCOMPARE(UserDefaults::standard().string(QStringLiteral("brelo_language")), QStringLiteral("xx"));
        // The text comes from the English table while language() still reports "xx": the fallback
        // applies to the lookup, not to the stored choice.
        QCOMPARE(l.localized(QStringLiteral("sign_in")), QStringLiteral("Sign in"));
        QCOMPARE(l.localized(QStringLiteral("missing_key")), QStringLiteral("missing_key"));
        l.setLanguage(QStringLiteral("ru"));
        QCOMPARE(l.localized(QStringLiteral("sign_in")), QStringLiteral("Вход"));
        // The object is shared, so it is put back to English for whatever runs next.
        l.setLanguage(QStringLiteral("en"));
    }

    void everyTableHasEveryKey() {
        // Each language ships a text for every key the English table has.
        QFile base(QStringLiteral(":/i18n/en.json"));
        L10n::shared();  // loads the resources
        // The QFile above only holds a name. It is open() that needs the resources, so it has to
        // come after shared().
        QVERIFY(base.open(QIODevice::ReadOnly));
        const QJsonObject en = QJsonDocument::fromJson(base.readAll()).object();
        // A table that failed to parse gives an empty object, and the loops below would then pass
        // without checking a single key.
        QVERIFY(!en.isEmpty());
        for (const QString& lang : L10n::supportedLanguages()) {
            QFile f(QStringLiteral(":/i18n/%1.json").arg(lang));
            QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(lang));
            const QJsonObject t = QJsonDocument::fromJson(f.readAll()).object();
            for (auto it = en.begin(); it != en.end(); ++it) {
                QVERIFY2(t.value(it.key()).isString() && !t.value(it.key()).toString().isEmpty(),
                         qPrintable(lang + QStringLiteral(": ") + it.key()));
                // Each "%@" is a place for an argument, so a translation must have as many as the
                // English text: one in English means one in every language.
                QCOMPARE(t.value(it.key()).toString().count(QStringLiteral("%@")), it.value().toString().count(QStringLiteral("%@")));
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestL10n)
#include "tst_l10n.moc"
