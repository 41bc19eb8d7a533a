// The appearance screen's model, the colour picker's arithmetic and the
// language list; the theme push that follows a colour change goes to the
// live test service.
#include <QtTest>

#include "app/settingssync.h"
#include "style/thememanager.h"
#include "platform/clock.h"
#include "platform/json.h"
#include "platform/l10n.h"
#include "platform/notificationcenter.h"
#include "platform/userdefaults.h"
#include "settings/appearanceviewmodel.h"
#include "settings/colorspectrum.h"
#include "settings/languagelistmodel.h"
#include "support/sessionfixture.h"
#include "support/testenv.h"
#include "support/testserver.h"

// Runs AppearanceViewModel, a ThemeManager, the static colour arithmetic of ColorSpectrum and
// LanguageListModel without a window. init() resets the service and the environment before each
// test and returns the shared language to English, so a test may leave settings behind. Size
// changes are observed as posts on the default NotificationCenter. Colour changes are read back
// from the theme and, in one test, from the PUT request the service journaled. The drag and hex
// tests take their inputs and expected numbers from the matching _data functions.
class TestAppearance : public QObject {
    Q_OBJECT
    TestEnv env;
    TestServer server;

    // The spy records whatever passes through the default centre, so the name in the first
    // argument decides what counts; the comparison adds 0 or 1. The result is a running total
    // since the spy was made, which is why the expected counts only grow within a test.
    static int countPosts(QSignalSpy& spy) {
        int n = 0;
        for (const QList<QVariant>& args : spy)
            n += args.at(0).toString() == NotificationName::settingsDidChange;
        return n;
    }

private slots:
    void initTestCase() {
        QVERIFY(server.start());
        // A delay of 2 s that goes through Clock lasts about 100 ms at this scale.
        Clock::setScale(0.05);
    }
    void init() {
        server.reset();
        env.reset();
        L10n::shared().setLanguage(QStringLiteral("en"));
    }

    // Sizes: 16 when absent; each step of a slider posts once; the first
    // show and a step onto the same value post nothing.
    void sizesPostPerStep() {
        QSignalSpy posted(&NotificationCenter::defaultCenter(), &NotificationCenter::posted);
        ThemeManager theme;
        AppearanceViewModel vm;
        vm.setTheme(&theme);
        QCOMPARE(vm.fontSize(), 16.0);
        QCOMPARE(vm.bubbleCorners(), 16.0);
        // 16 equals the value already shown for the absent key, so this step is no change and
        // posts nothing.
        vm.setFontSize(16);
        QCOMPARE(countPosts(posted), 0);
        vm.setFontSize(17);
        vm.setFontSize(18);
        QCOMPARE(countPosts(posted), 2);
        QCOMPARE(UserDefaults::standard().doubleValue(QStringLiteral("brelo_font_size"), 0), 18.0);
        vm.setBubbleCorners(18);
        QCOMPARE(countPosts(posted), 3);
        QCOMPARE(UserDefaults::standard().doubleValue(QStringLiteral("brelo_bubble_corners"), 0), 18.0);
        // A value from the settings document shows as stored, outside the range too.
        UserDefaults::standard().setValue(QStringLiteral("brelo_font_size"), 40.0);
        // The write above bypassed setFontSize(), whose last value was 18, so 40 shows that the
        // getter follows the stored setting. Bypassing the setter also leaves the count at 3.
        QCOMPARE(vm.fontSize(), 40.0);
        QCOMPARE(countPosts(posted), 3);
    }

    // Colours go only through the theme: no settings notification, yet the
    // theme's own push reaches the service about 2 s after the change.
    void colourPushedByTheme() {
        SessionFixture::signIn(server, QStringLiteral("painter"));
        ThemeManager theme;
        SettingsSync sync(&theme);
        AppearanceViewModel vm;
        vm.setTheme(&theme);
        QSignalSpy posted(&NotificationCenter::defaultCenter(), &NotificationCenter::posted);
        QElapsedTimer clock;
        // Started before the first change, so the measured time can't come out shorter than the
        // delay it is compared with.
        clock.start();
        vm.toggleCustomAccent();
        vm.setCustomAccentHue(0.5);
        vm.setCustomAccentSaturation(0.8);
        QCOMPARE(countPosts(posted), 0);
        // Three changes in a row end in one request, and the values checked below are the last
        // ones set, so the push carries the final state of the theme. The macro keeps the event
        // loop running until the request is journaled.
        QTRY_COMPARE(server.journal("PUT", QStringLiteral("/api/settings")).size(), 1);
        // For a delay of 2 s the bound is 100 ms * 0.9 = 90 ms. The tenth leaves room for a timer
        // that fires slightly early, as Qt's coarse timers may.
        QVERIFY(clock.elapsed() >= Clock::scaledMs(SettingsSync::kPushDelaySeconds) * 0.9);
        // A body that does not parse becomes an empty object, so the comparisons below fail with
        // readable values and no empty optional is dereferenced.
        const QJsonObject body = Json::parseObject(SessionFixture::body(
            server.journal("PUT", QStringLiteral("/api/settings")).at(0).toObject())).value_or(QJsonObject());
        const QJsonObject pushed = body.value("brelo_theme").toObject();
        QCOMPARE(pushed.value("accentPreset").toString(), QStringLiteral("custom"));
        QCOMPARE(pushed.value("accentHue").toDouble(), 0.5);
        QCOMPARE(pushed.value("accentSat").toDouble(), 0.8);
    }

    // A preset copies its numbers and closes the picker; the custom circle
    // then keeps the colour and toggles the picker.
    void presets() {
        ThemeManager theme;
        AppearanceViewModel vm;
        vm.setTheme(&theme);
        vm.toggleCustomAccent();
        QVERIFY(vm.showAccentPicker());
        QCOMPARE(theme.accentPreset(), QStringLiteral("custom"));
        // The expected numbers come from the preset table itself, so the test survives a change of
        // its colours but needs an entry at this index.
        const ThemeManager::ColorPreset fuchsia = ThemeManager::accentPresets().at(1);
        vm.chooseAccentPreset(fuchsia.id);
        QVERIFY(!vm.showAccentPicker());
        QCOMPARE(theme.accentPreset(), fuchsia.id);
        QCOMPARE(theme.accentHue(), fuchsia.hue);
        QCOMPARE(theme.accentSaturation(), fuchsia.saturation);
        QCOMPARE(theme.accentBrightness(), fuchsia.brightness);
        const QColor before = theme.accent();
        // Coming from a preset, this call selects "custom", keeps the colour and opens the picker
        // again.
        vm.toggleCustomAccent();
        QCOMPARE(theme.accentPreset(), QStringLiteral("custom"));
        QCOMPARE(theme.accent(), before);
        // The preset is "custom" already, so this call only flips the picker, open since the
        // previous call, to closed.
        vm.toggleCustomAccent();
        QVERIFY(!vm.showAccentPicker());
        QCOMPARE(theme.accentPreset(), QStringLiteral("custom"));

        const ThemeManager::ColorPreset ocean = ThemeManager::bgPresets().at(2);
        vm.toggleCustomBg();
        QVERIFY(vm.showBgPicker());
        QVERIFY(!vm.showAccentPicker());  // the two sections are independent
        vm.chooseBgPreset(ocean.id);
        QVERIFY(!vm.showBgPicker());
        QCOMPARE(theme.bgPreset(), ocean.id);
        QCOMPARE(theme.appHue(), ocean.hue);
        // An unknown id is ignored: the accent stays on "custom" and is not reset to some default.
        vm.chooseAccentPreset(QStringLiteral("no-such-preset"));
        QCOMPARE(theme.accentPreset(), QStringLiteral("custom"));
    }

    // The hue is x / (width - 40), held to 0..1: 200 / 400 gives 0.5, and 300 / 1200 gives 0.25 on
    // the wide screen. An x of -30 or 430 lands on the nearer end.
    void bgHueDrag_data() {
        QTest::addColumn<double>("x");
        QTest::addColumn<double>("width");  // the screen's width; the bar is 40 px shorter
        QTest::addColumn<double>("hue");
        QTest::newRow("left of the bar") << -30.0 << 440.0 << 0.0;
        QTest::newRow("start") << 0.0 << 440.0 << 0.0;
        QTest::newRow("middle") << 200.0 << 440.0 << 0.5;
        QTest::newRow("end") << 400.0 << 440.0 << 1.0;
        QTest::newRow("past the end") << 430.0 << 440.0 << 1.0;
        QTest::newRow("wide screen") << 300.0 << 1240.0 << 0.25;
    }
    // Every step sets the hue and the fixed dark tint, whatever preset was chosen.
    void bgHueDrag() {
        QFETCH(double, x);
        QFETCH(double, width);
        QFETCH(double, hue);
        ThemeManager theme;
        AppearanceViewModel vm;
        vm.setTheme(&theme);
        // Starting from a preset means that the "custom" id checked below can only come from the
        // drag.
        vm.chooseBgPreset(ThemeManager::bgPresets().at(4).id);
        vm.dragBgHue(x, width);
        // QCOMPARE allows doubles a relative error only, so the rows expecting 0.0 need a hue of
        // exactly 0.
        QCOMPARE(theme.appHue(), hue);
        QCOMPARE(theme.appSaturation(), 0.35);
        QCOMPARE(theme.appBrightness(), 0.1);
        QCOMPARE(theme.bgPreset(), QStringLiteral("custom"));
        // The thumb runs from 2 px after the start to 2 px before the end of the bar.
        QCOMPARE(AppearanceViewModel::bgThumbOffset(hue, width), hue * (width - 72) + 2);
    }

    // For a side of 220 the saturation is x / 220 held to 0..1, and the brightness is 1 - y / 220
    // held to 0.1..1. So y 55 gives 0.75 and y 198 gives 0.1, while y 210 would give about 0.045
    // and is raised to 0.1.
    void squareDrag_data() {
        QTest::addColumn<double>("x");
        QTest::addColumn<double>("y");
        QTest::addColumn<double>("saturation");
        QTest::addColumn<double>("brightness");
        QTest::newRow("centre") << 110.0 << 110.0 << 0.5 << 0.5;
        QTest::newRow("above and left") << -20.0 << -20.0 << 0.0 << 1.0;
        QTest::newRow("top edge") << 220.0 << 0.0 << 1.0 << 1.0;
        QTest::newRow("right of it") << 300.0 << 55.0 << 1.0 << 0.75;
        QTest::newRow("at 90 % of the height") << 22.0 << 198.0 << 0.1 << 0.1;
        QTest::newRow("bottom tenth") << 22.0 << 210.0 << 0.1 << 0.1;
        QTest::newRow("below") << 22.0 << 500.0 << 0.1 << 0.1;
    }
    void squareDrag() {
        QFETCH(double, x);
        QFETCH(double, y);
        QFETCH(double, saturation);
        QFETCH(double, brightness);
        QCOMPARE(ColorSpectrum::saturationAt(x, 220), saturation);
        // In doubles 1 - 198 / 220 is not exactly 0.1, so a small absolute error is allowed.
        QVERIFY(qAbs(ColorSpectrum::brightnessAt(y, 220) - brightness) < 1e-9);
    }

    void hueBarDrag_data() {
        QTest::addColumn<double>("x");
        QTest::addColumn<double>("hue");
        QTest::newRow("left of it") << -5.0 << 0.0;
        QTest::newRow("middle") << 110.0 << 0.5;
        QTest::newRow("right of it") << 400.0 << 1.0;
    }
    void hueBarDrag() {
        QFETCH(double, x);
        QFETCH(double, hue);
        QCOMPARE(ColorSpectrum::hueAt(x, 220), hue);
    }

    void hex_data() {
        QTest::addColumn<double>("h");
        QTest::addColumn<double>("s");
        QTest::addColumn<double>("b");
        QTest::addColumn<QString>("hex");
        QTest::newRow("red") << 0.0 << 1.0 << 1.0 << "#FF0000";
        QTest::newRow("hue 1 is red") << 1.0 << 1.0 << 1.0 << "#FF0000";
        QTest::newRow("half grey truncates") << 0.0 << 0.0 << 0.5 << "#7F7F7F";
        // A third has no exact double, and a channel landing just below 1 would be cut to FE, so
        // this row and the next also guard the rounding at full channels.
        QTest::newRow("green") << 1.0 / 3 << 1.0 << 1.0 << "#00FF00";
        QTest::newRow("blue") << 2.0 / 3 << 1.0 << 1.0 << "#0000FF";
        QTest::newRow("white") << 0.3 << 0.0 << 1.0 << "#FFFFFF";
        QTest::newRow("black") << 0.3 << 1.0 << 0.0 << "#000000";
        // Red is 0.5 * (1 - 0.5) = 0.25, and 63.75 is cut to 63, or 3F; green and blue are 0.5,
        // and 127.5 is cut to 127, or 7F.
        QTest::newRow("muted teal") << 0.5 << 0.5 << 0.5 << "#3F7F7F";
        QTest::newRow("out of range clamps") << -1.0 << 2.0 << 2.0 << "#FF0000";
    }
    void hex() {
        QFETCH(double, h);
        QFETCH(double, s);
        QFETCH(double, b);
        QFETCH(QString, hex);
        QCOMPARE(ColorSpectrum::hexString(h, s, b), hex);
        // The swatch rounds where the code truncates: at most one step apart.
        const QColor swatch = ColorSpectrum::color(h, s, b);
        const QColor coded(hex);
        QVERIFY(qAbs(swatch.red() - coded.red()) <= 1 && qAbs(swatch.green() - coded.green()) <= 1 &&
                qAbs(swatch.blue() - coded.blue()) <= 1);
    }

    // "ja" is stored and the texts change; the languages keep their own names.
    void language() {
        LanguageListModel model;
        QCOMPARE(model.rowCount(), 8);
        // Collects the code of each row marked as current, so comparing with a one-item list also
        // proves that no second row is marked.
        const auto marked = [&] {
            QStringList codes;
            for (int i = 0; i < model.rowCount(); ++i)
                if (model.data(model.index(i), LanguageListModel::CurrentRole).toBool())
                    codes << model.data(model.index(i), LanguageListModel::CodeRole).toString();
            return codes;
        };
        QCOMPARE(marked(), QStringList{"en"});
        // Taken before the switch, so the test can tell that the text changed without holding any
        // translation.
        const QString englishTitle = L10n::shared().localized(QStringLiteral("language"));
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        model.select(QStringLiteral("ja"));
        QCOMPARE(UserDefaults::standard().string(QStringLiteral("brelo_language")), QStringLiteral("ja"));
        QCOMPARE(marked(), QStringList{"ja"});
        QVERIFY(!changed.isEmpty());
        QVERIFY(L10n::shared().localized(QStringLiteral("language")) != englishTitle);
        QCOMPARE(model.data(model.index(1), LanguageListModel::NameRole).toString(), QStringLiteral("Русский"));
        QCOMPARE(model.data(model.index(6), LanguageListModel::NameRole).toString(), QStringLiteral("日本語"));

        // No row has this code, and the model then marks none instead of falling back to another
        // language. The change is made on L10n directly, past select().
        L10n::shared().setLanguage(QStringLiteral("pt"));
        QVERIFY(marked().isEmpty());
        L10n::shared().setLanguage(QStringLiteral("en"));
    }
};

// Runs on a QCoreApplication, so no display is needed, while timers and network replies still get
// an event loop. The .moc include must follow because a class with Q_OBJECT is defined in this
// .cpp.
QTEST_GUILESS_MAIN(TestAppearance)
#include "tst_appearance.moc"
