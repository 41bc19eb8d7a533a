/*
 * Checks how the theme's colours come from stored settings, presets and setters. Values travel
 * both ways: some tests write UserDefaults and then build a ThemeManager that reads them, others
 * call the setters and look at the stored keys, the signals and a second manager. Stored settings
 * are the state shared between managers, so they are reset before each test and must be written
 * before the manager that should read them is built. Colours are mostly compared with a small
 * tolerance, since they are computed from hue, saturation and brightness.
 */
#include <QtTest>

#include "style/thememanager.h"
#include "platform/userdefaults.h"
#include "support/testenv.h"

namespace {
// Colours compared as 8-bit sRGB, one step of rounding allowed.
bool near(const QColor& a, const QColor& b) {
    // Both colours are brought to RGB first, as one made from hue, saturation and brightness keeps
    // that form. A channel of 10 matches 11 but not 12, and both colours must be opaque.
    const QColor x = a.toRgb();
    const QColor y = b.toRgb();
    return std::abs(x.red() - y.red()) <= 1 && std::abs(x.green() - y.green()) <= 1 &&
           std::abs(x.blue() - y.blue()) <= 1 && x.alpha() == 255 && y.alpha() == 255;
}
QColor hsb(double h, double s, double b) { return QColor::fromHsvF(float(h), float(s), float(b)); }
// A fixed colour, not one worked out from the default brightness: 0.04 of 255 is about 10, while
// the blue here is 15, beyond what near() allows.
const QColor kMidnight(10, 10, 15);
}  // namespace

class TestTheme : public QObject {
    Q_OBJECT
    TestEnv env;

private slots:
    void init() { env.reset(); }

    void firstLaunchDefaults() {
        ThemeManager t;
        QCOMPARE(t.accentPreset(), QStringLiteral("violet"));
        QCOMPARE(t.bgPreset(), QStringLiteral("midnight"));
        QCOMPARE(t.accentHue(), 0.73);
        QCOMPARE(t.accentSaturation(), 0.63);
        QCOMPARE(t.accentBrightness(), 0.96);
        // The brightness reads 0.04 although the background shown is the fixed midnight colour.
        QCOMPARE(t.appBrightness(), 0.04);
        QVERIFY(near(t.accent(), hsb(0.73, 0.63, 0.96)));
        QVERIFY(near(t.background(), kMidnight));
    }

    void storedValuesAreRead_data() {
        QTest::addColumn<QVariantMap>("stored");
        QTest::addColumn<QColor>("accent");
        QTest::addColumn<QColor>("background");
        QTest::newRow("custom accent and background")
            << QVariantMap{{"brelo_accent_hue", 0.1}, {"brelo_accent_sat", 0.5}, {"brelo_accent_bri", 0.7},
                           {"brelo_app_hue", 0.6}, {"brelo_app_sat", 0.3}, {"brelo_app_bri", 0.1}}
            << hsb(0.1, 0.5, 0.7) << hsb(0.6, 0.3, 0.1);
        // The hue is the key that switches a custom colour on; without it the stored parts have no
        // effect and the defaults stand.
        QTest::newRow("saturation and brightness without hue are ignored")
            << QVariantMap{{"brelo_accent_sat", 0.1}, {"brelo_app_sat", 0.4}, {"brelo_app_bri", 0.1}}
            << hsb(0.73, 0.63, 0.96) << kMidnight;
        // The missing accent parts come from violet (0.63 and 0.96), the missing background
        // brightness is 0.04.
        QTest::newRow("hue alone: the other parts stay the preset's")
            << QVariantMap{{"brelo_accent_hue", 0.5}, {"brelo_app_hue", 0.5}, {"brelo_app_sat", 0.3}}
            << hsb(0.5, 0.63, 0.96) << hsb(0.5, 0.3, 0.04);
        // An id alone moves no colour: the preset reads back as cyan while the accent is still
        // violet's.
        QTest::newRow("presets stored as ids only")
            << QVariantMap{{"brelo_accent_color", "cyan"}, {"brelo_bg_preset", "ocean"}}
            << hsb(0.73, 0.63, 0.96) << kMidnight;
    }
    void storedValuesAreRead() {
        QFETCH(QVariantMap, stored);
        QFETCH(QColor, accent);
        QFETCH(QColor, background);
        // The settings go in before the manager is built, so that it starts from them.
        for (auto it = stored.begin(); it != stored.end(); ++it)
            UserDefaults::standard().setValue(it.key(), it.value());
        ThemeManager t;
        QVERIFY2(near(t.accent(), accent), qPrintable(t.accent().name()));
        QVERIFY2(near(t.background(), background), qPrintable(t.background().name()));
        if (stored.contains("brelo_accent_color"))
            QCOMPARE(t.accentPreset(), stored["brelo_accent_color"].toString());
    }

    void backgroundStaysDark_data() {
        QTest::addColumn<double>("hue");
        QTest::addColumn<double>("saturation");
        QTest::addColumn<double>("brightness");
        QTest::addColumn<QColor>("expected");
        // Below a saturation of 0.02 the result is midnight, whatever the hue and brightness; the
        // next row shows that 0.02 itself still keeps its colour.
        QTest::newRow("almost grey, bright hue") << 0.3 << 0.01 << 0.9 << kMidnight;
        QTest::newRow("saturation at the threshold") << 0.3 << 0.02 << 0.08 << hsb(0.3, 0.02, 0.08);
        // Saturation is capped at 0.5 and brightness at 0.12; the row after shows the lower end,
        // 0.0 raised to 0.04.
        QTest::newRow("too bright and saturated") << 0.2 << 0.9 << 0.8 << hsb(0.2, 0.5, 0.12);
        QTest::newRow("black raised") << 0.6 << 0.3 << 0.0 << hsb(0.6, 0.3, 0.04);
        QTest::newRow("in range") << 0.95 << 0.35 << 0.1 << hsb(0.95, 0.35, 0.1);
    }
    void backgroundStaysDark() {
        QFETCH(double, hue);
        QFETCH(double, saturation);
        QFETCH(double, brightness);
        QFETCH(QColor, expected);
        QVERIFY(near(ThemeManager::backgroundColor(hue, saturation, brightness), expected));
    }

    void presetsGiveTheirColours() {
        // Choosing a preset as the appearance screen does: id first, then its values.
        for (const ThemeManager::ColorPreset& p : ThemeManager::bgPresets()) {
            // Settings are not reset between turns of the loop, so each manager starts from the
            // preset before it. All four values are set before the colour is read, as a mix of two
            // presets would match neither.
            ThemeManager t;
            t.setBgPreset(p.id);
            t.setAppHue(p.hue);
            t.setAppSaturation(p.saturation);
            t.setAppBrightness(p.brightness);
            QVERIFY2(near(t.background(), p.color), qPrintable(p.id));
        }
        // Accent swatches are rounded pictures of their values; the colour
        // always follows the values.
        for (const ThemeManager::ColorPreset& p : ThemeManager::accentPresets()) {
            ThemeManager t;
            t.setAccentPreset(p.id);
            t.setAccentHue(p.hue);
            t.setAccentSaturation(p.saturation);
            t.setAccentBrightness(p.brightness);
            QVERIFY2(near(t.accent(), hsb(p.hue, p.saturation, p.brightness)), qPrintable(p.id));
        }
        QCOMPARE(ThemeManager::accentPresets().size(), 5);
        QCOMPARE(ThemeManager::bgPresets().size(), 6);
        QCOMPARE(ThemeManager::bgPresets().first().id, QStringLiteral("midnight"));
    }

    void settersPersistAndScheduleSync() {
        ThemeManager t;
        QSignalSpy sync(&t, &ThemeManager::syncScheduled);
        QSignalSpy accent(&t, &ThemeManager::accentChanged);
        QSignalSpy background(&t, &ThemeManager::backgroundChanged);
        // Setting the same value again still stores it and schedules a sync, so the count below is
        // 1 and not 0.
        t.setAccentPreset(QStringLiteral("violet"));  // the value it already holds
        QCOMPARE(UserDefaults::standard().string(QStringLiteral("brelo_accent_color")), QStringLiteral("violet"));
        QCOMPARE(sync.count(), 1);
        t.setAccentPreset(QStringLiteral("custom"));
        t.setAccentHue(0.2);
        t.setAppHue(0.6);
        t.setAppSaturation(0.4);
        t.setBgPreset(QStringLiteral("custom"));
        // One sync per setter call: the first one and the five since. The colour signals are
        // fewer: one for the accent hue, two for the background's hue and saturation, as the ids
        // change no colour.
        QCOMPARE(sync.count(), 6);
        QCOMPARE(accent.count(), 1);
        QCOMPARE(background.count(), 2);
        // The fallback of -1 lies outside the range of a hue or saturation, so a key that was not
        // stored cannot pass for a value.
        QCOMPARE(UserDefaults::standard().doubleValue(QStringLiteral("brelo_accent_hue"), -1), 0.2);
        QCOMPARE(UserDefaults::standard().doubleValue(QStringLiteral("brelo_app_sat"), -1), 0.4);
        QCOMPARE(UserDefaults::standard().string(QStringLiteral("brelo_bg_preset")), QStringLiteral("custom"));

        // The next start reads the same colours back.
        ThemeManager again;
        QCOMPARE(again.accentPreset(), QStringLiteral("custom"));
        QCOMPARE(again.accentHue(), 0.2);
        // The saturation was not set above, so it has to come back as the default beside the
        // stored hue.
        QCOMPARE(again.accentSaturation(), 0.63);
        QVERIFY(near(again.accent(), t.accent()));
        QVERIFY(near(again.background(), t.background()));
    }

    void presetListsForScreens() {
        ThemeManager t;
        const QVariantList list = t.accentPresetList();
        QCOMPARE(list.size(), 5);
        // Screens get each preset as a map with an id and a color; index 2 also pins the order of
        // the list.
        QCOMPARE(list[2].toMap()["id"].toString(), QStringLiteral("cyan"));
        QCOMPARE(list[2].toMap()["color"].value<QColor>(), QColor(6, 182, 212));
    }
};

// Colours and settings need no window, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(TestTheme)
#include "tst_theme.moc"
