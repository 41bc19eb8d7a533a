/*
 * Holds the accent and background colours as hue, saturation and brightness, loads them from the
 * settings at start and derives the displayed colours on request. Each setter works in the same
 * order: update the member, emit signals if the value changed, write the setting, then ask for a
 * sync. Values are stored as given; limits apply where a colour is computed. Choosing a preset
 * records its id and leaves the three colour parts alone.
 */
#include "style/thememanager.h"

#include <QVariantMap>
#include <algorithm>
#include <cmath>

#include "platform/settingkeys.h"

namespace {

QColor rgb(int r, int g, int b) { return QColor::fromRgbF(r / 255.0f, g / 255.0f, b / 255.0f, 1.0f); }

// NaN and both infinities become 0, since clamp alone would let NaN through; finite values are cut
// to 0..1, so a hue of 1.2 gives 1.0 and doesn't wrap round.
double unit(double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0; }

QColor hsb(double h, double s, double b) {
    return QColor::fromHsvF(float(unit(h)), float(unit(s)), float(unit(b)), 1.0f);
}

QVariantList presetList(const QList<ThemeManager::ColorPreset>& presets) {
    QVariantList out;
    for (const ThemeManager::ColorPreset& p : presets)
        out.push_back(QVariantMap{{QStringLiteral("id"), p.id},
                                  {QStringLiteral("hue"), p.hue},
                                  {QStringLiteral("saturation"), p.saturation},
                                  {QStringLiteral("brightness"), p.brightness},
                                  {QStringLiteral("color"), p.color}});
    return out;
}
}  // namespace

// Each `color` is written out separately and need not equal the colour its parts give: violet's
// 139, 92, 246 has a hue of about 0.72, beside the listed 0.73.
const QList<ThemeManager::ColorPreset>& ThemeManager::accentPresets() {
    static const QList<ColorPreset> presets = {
        {QStringLiteral("violet"), 0.73, 0.63, 0.96, rgb(139, 92, 246)},
        {QStringLiteral("fuchsia"), 0.82, 0.71, 0.94, rgb(217, 70, 239)},
        {QStringLiteral("cyan"), 0.52, 0.97, 0.83, rgb(6, 182, 212)},
        {QStringLiteral("green"), 0.44, 0.91, 0.73, rgb(16, 185, 129)},
        {QStringLiteral("noir"), 0, 0, 0.4, QColor::fromRgbF(0.4f, 0.4f, 0.4f, 1.0f)},
    };
    return presets;
}

// Each `color` matches what backgroundColor gives for the same three numbers: midnight's
// saturation 0 falls back to rgb(10, 10, 15), and the others already lie within its limits.
const QList<ThemeManager::ColorPreset>& ThemeManager::bgPresets() {
    static const QList<ColorPreset> presets = {
        {QStringLiteral("midnight"), 0, 0, 0.04, rgb(10, 10, 15)},
        {QStringLiteral("indigo"), 0.7, 0.4, 0.1, hsb(0.7, 0.4, 0.1)},
        {QStringLiteral("ocean"), 0.55, 0.35, 0.09, hsb(0.55, 0.35, 0.09)},
        {QStringLiteral("forest"), 0.4, 0.3, 0.08, hsb(0.4, 0.3, 0.08)},
        {QStringLiteral("wine"), 0.95, 0.35, 0.1, hsb(0.95, 0.35, 0.1)},
        {QStringLiteral("ember"), 0.05, 0.4, 0.1, hsb(0.05, 0.4, 0.1)},
    };
    return presets;
}

ThemeManager& ThemeManager::shared() {
    static ThemeManager* manager = new ThemeManager;
    return *manager;
}

ThemeManager::ThemeManager(QObject* parent) : QObject(parent) {
    namespace keys = SettingKeys;
    m_accentPreset = keys::accentPreset.get();
    m_bgPreset = keys::backgroundPreset.get();
    // A colour's stored values count only once its hue was stored. A part
    // never stored keeps the value it had on screen (the preset's), so a
    // colour whose hue alone was changed looks the same after a restart.
    if (keys::accentHue.isStored()) {
        m_accentHue = keys::accentHue.get();
        m_accentSaturation = keys::accentSaturation.get();
        m_accentBrightness = keys::accentBrightness.get();
    }
    if (keys::appHue.isStored()) {
        m_appHue = keys::appHue.get();
        m_appSaturation = keys::appSaturation.get();
        m_appBrightness = keys::appBrightness.get();
    }
}

void ThemeManager::storeDouble(const Setting<double>& setting, double v) {
    setting.set(v);
    scheduleSync();
}

void ThemeManager::setAccentHue(double v) {
    const bool changed = m_accentHue != v;
    // Set before the signals, so a slot that calls accent() sees the new colour.
    m_accentHue = v;
    if (changed) {
        emit accentHueChanged();
        emit accentChanged();
    }
    // Written even when the value didn't change, so picking the one already on screen still gets
    // stored, which the constructor's isStored check depends on.
    storeDouble(SettingKeys::accentHue, v);
}
void ThemeManager::setAccentSaturation(double v) {
    const bool changed = m_accentSaturation != v;
    m_accentSaturation = v;
    if (changed) {
        emit accentSaturationChanged();
        emit accentChanged();
    }
    storeDouble(SettingKeys::accentSaturation, v);
}
void ThemeManager::setAccentBrightness(double v) {
    const bool changed = m_accentBrightness != v;
    m_accentBrightness = v;
    if (changed) {
        emit accentBrightnessChanged();
        emit accentChanged();
    }
    storeDouble(SettingKeys::accentBrightness, v);
}
void ThemeManager::setAppHue(double v) {
    const bool changed = m_appHue != v;
    m_appHue = v;
    if (changed) {
        emit appHueChanged();
        // Emitted even when the result is the same: below saturation 0.02 the hue has no effect on
        // background().
        emit backgroundChanged();
    }
    storeDouble(SettingKeys::appHue, v);
}
void ThemeManager::setAppSaturation(double v) {
    const bool changed = m_appSaturation != v;
    m_appSaturation = v;
    if (changed) {
        emit appSaturationChanged();
        emit backgroundChanged();
    }
    storeDouble(SettingKeys::appSaturation, v);
}
void ThemeManager::setAppBrightness(double v) {
    const bool changed = m_appBrightness != v;
    m_appBrightness = v;
    if (changed) {
        emit appBrightnessChanged();
        emit backgroundChanged();
    }
    storeDouble(SettingKeys::appBrightness, v);
}

void ThemeManager::setAccentPreset(const QString& id) {
    const bool changed = m_accentPreset != id;
    m_accentPreset = id;
    if (changed)
        emit accentPresetChanged();
    SettingKeys::accentPreset.set(id);
    scheduleSync();
}

void ThemeManager::setBgPreset(const QString& id) {
    const bool changed = m_bgPreset != id;
    m_bgPreset = id;
    if (changed)
        emit bgPresetChanged();
    SettingKeys::backgroundPreset.set(id);
    scheduleSync();
}

QColor ThemeManager::accent() const { return hsb(m_accentHue, m_accentSaturation, m_accentBrightness); }

QColor ThemeManager::background() const { return backgroundColor(m_appHue, m_appSaturation, m_appBrightness); }

QColor ThemeManager::backgroundColor(double hue, double saturation, double brightness) {
    // Written as a negation so that NaN also takes this branch; near-grey backgrounds all share
    // one fixed dark colour.
    if (!(saturation >= 0.02))
        return rgb(10, 10, 15);
    // Keeps the background dark and muted whatever was stored: saturation 0.8 with brightness 0.5
    // gives 0.5 and 0.12, and a NaN brightness becomes 0, then 0.04.
    return hsb(hue, std::min(saturation, 0.5), std::clamp(unit(brightness), 0.04, 0.12));
}

QVariantList ThemeManager::accentPresetList() const { return presetList(accentPresets()); }
QVariantList ThemeManager::bgPresetList() const { return presetList(bgPresets()); }

void ThemeManager::scheduleSync() {
    // While this flag is set the setters still store and signal their changes; just the sync
    // request is dropped.
    if (m_isApplyingRemote)
        return;
    emit syncScheduled();
}
