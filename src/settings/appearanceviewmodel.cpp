/*
 * Passes the appearance screen's choices on to two stores: colours go to the theme object as named
 * properties, sizes to the user defaults. The size setters do not emit their change signals
 * themselves; these come back through the defaults' own signal, so a write made elsewhere
 * refreshes the screen too. A preset writes its id together with three colour components, while a
 * custom change marks the preset as custom. With no theme set, colour writes are dropped.
 */
#include "settings/appearanceviewmodel.h"

#include <algorithm>

#include "platform/notificationcenter.h"
#include "platform/settingkeys.h"
#include "platform/userdefaults.h"

namespace {
const QString kCustom = QStringLiteral("custom");

// Zero is taken to mean that nothing is stored, so a stored 0 also reads as 16.
double storedSize(const Setting<double>& setting) {
    const double v = setting.get();
    return v == 0 ? AppearanceViewModel::kDefaultSize : v;
}
}  // namespace

AppearanceViewModel::AppearanceViewModel(QObject* parent) : QObject(parent) {
    // Giving this as the context ends the connection with the model, so the lambda cannot run on a
    // destroyed object.
    connect(&UserDefaults::standard(), &UserDefaults::changed, this, [this](const QString& key) {
        if (SettingKeys::fontSize.is(key))
            emit fontSizeChanged();
        else if (SettingKeys::bubbleCorners.is(key))
            emit bubbleCornersChanged();
    });
}

void AppearanceViewModel::setTheme(QObject* theme) {
    if (m_theme == theme)
        return;
    m_theme = theme;
    emit themeChanged();
}

double AppearanceViewModel::fontSize() const { return storedSize(SettingKeys::fontSize); }

void AppearanceViewModel::setFontSize(double size) { storeSize(SettingKeys::fontSize.key(), size, fontSize()); }

double AppearanceViewModel::bubbleCorners() const { return storedSize(SettingKeys::bubbleCorners); }

void AppearanceViewModel::setBubbleCorners(double radius) {
    storeSize(SettingKeys::bubbleCorners.key(), radius, bubbleCorners());
}

void AppearanceViewModel::storeSize(const QString& key, double value, double current) {
    // current includes the default, so choosing 16 while nothing is stored writes nothing and
    // posts nothing.
    if (value == current)
        return;  // the slider's first show, or a step onto the same value
    UserDefaults::standard().setValue(key, value);
    // Posted after the value is stored, so that a listener reading the setting back finds the new
    // one.
    NotificationCenter::defaultCenter().post(NotificationName::settingsDidChange);
}

void AppearanceViewModel::write(const char* property, const QVariant& value) {
    // m_theme is a QPointer and turns null when the theme is destroyed, so a late write does
    // nothing.
    if (m_theme)
        m_theme->setProperty(property, value);
}

// The first entry with the id wins. Nothing is written without a match, and callers close their
// picker only on true, so an unknown id leaves the screen as it was.
bool AppearanceViewModel::applyPreset(const char* list, const QString& id, const char* preset, const char* hue,
                                      const char* saturation, const char* brightness) {
    if (!m_theme)
        return false;
    for (const QVariant& entry : m_theme->property(list).toList()) {
        const QVariantMap p = entry.toMap();
        if (p.value(QStringLiteral("id")).toString() != id)
            continue;
        write(preset, id);
        write(hue, p.value(QStringLiteral("hue")));
        write(saturation, p.value(QStringLiteral("saturation")));
        write(brightness, p.value(QStringLiteral("brightness")));
        return true;
    }
    return false;
}

void AppearanceViewModel::chooseAccentPreset(const QString& id) {
    if (applyPreset("accentPresetList", id, "accentPreset", "accentHue", "accentSaturation", "accentBrightness"))
        setShowAccentPicker(false);
}

// The mark is written on closing too: a second tap hides the picker but leaves the accent custom.
void AppearanceViewModel::toggleCustomAccent() {
    write("accentPreset", kCustom);
    setShowAccentPicker(!m_showAccentPicker);
}

void AppearanceViewModel::setCustomAccentHue(double hue) {
    write("accentHue", hue);
    write("accentPreset", kCustom);
}

void AppearanceViewModel::setCustomAccentSaturation(double saturation) {
    write("accentSaturation", saturation);
    write("accentPreset", kCustom);
}

void AppearanceViewModel::setCustomAccentBrightness(double brightness) {
    write("accentBrightness", brightness);
    write("accentPreset", kCustom);
}

void AppearanceViewModel::chooseBgPreset(const QString& id) {
    if (applyPreset("bgPresetList", id, "bgPreset", "appHue", "appSaturation", "appBrightness"))
        setShowBgPicker(false);
}

void AppearanceViewModel::toggleCustomBg() {
    write("bgPreset", kCustom);
    setShowBgPicker(!m_showBgPicker);
}

// On a screen 400 wide the span is 360, so x = 90 gives 0.25. Drags past either end stay at 0 or
// 1, and a width of 40 or less gives 0 instead of dividing by zero or a negative span.
double AppearanceViewModel::bgHueAt(double x, double screenWidth) {
    const double span = screenWidth - 40;
    if (span <= 0)
        return 0;
    return std::clamp(x / span, 0.0, 1.0);
}

// Each drag also sets saturation and brightness to the fixed custom values, replacing what a
// preset had put there.
void AppearanceViewModel::dragBgHue(double x, double screenWidth) {
    write("appHue", bgHueAt(x, screenWidth));
    write("appSaturation", kCustomBgSaturation);
    write("appBrightness", kCustomBgBrightness);
    write("bgPreset", kCustom);
}

// On a screen 400 wide this runs from 2 at hue 0 to 330 at hue 1, which leaves 30 of the bar's 360
// to the right.
double AppearanceViewModel::bgThumbOffset(double hue, double screenWidth) { return hue * (screenWidth - 72) + 2; }

void AppearanceViewModel::setShowAccentPicker(bool show) {
    if (m_showAccentPicker == show)
        return;
    m_showAccentPicker = show;
    emit showAccentPickerChanged();
}

void AppearanceViewModel::setShowBgPicker(bool show) {
    if (m_showBgPicker == show)
        return;
    m_showBgPicker = show;
    emit showBgPickerChanged();
}
