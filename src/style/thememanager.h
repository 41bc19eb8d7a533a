#pragma once
#include <QColor>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>

#include "platform/settingkeys.h"

// The user's colours: an accent and an app background, each kept as hue,
// saturation and brightness (0...1) plus the id of the preset they came from
// ("custom" for an own colour). Every change is stored in user defaults at
// once and schedules a push of the theme to the service. The computed colours
// always follow the stored hue, saturation and brightness; the background is
// kept dark whatever the values. One instance for the process.
class ThemeManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(double accentHue READ accentHue WRITE setAccentHue NOTIFY accentHueChanged)
    Q_PROPERTY(double accentSaturation READ accentSaturation WRITE setAccentSaturation NOTIFY accentSaturationChanged)
    Q_PROPERTY(double accentBrightness READ accentBrightness WRITE setAccentBrightness NOTIFY accentBrightnessChanged)
    Q_PROPERTY(double appHue READ appHue WRITE setAppHue NOTIFY appHueChanged)
    Q_PROPERTY(double appSaturation READ appSaturation WRITE setAppSaturation NOTIFY appSaturationChanged)
    Q_PROPERTY(double appBrightness READ appBrightness WRITE setAppBrightness NOTIFY appBrightnessChanged)
    Q_PROPERTY(QString accentPreset READ accentPreset WRITE setAccentPreset NOTIFY accentPresetChanged)
    Q_PROPERTY(QString bgPreset READ bgPreset WRITE setBgPreset NOTIFY bgPresetChanged)
    Q_PROPERTY(QColor accent READ accent NOTIFY accentChanged)
    Q_PROPERTY(QColor background READ background NOTIFY backgroundChanged)
    // The preset tables for swatches: [{"id", "hue", "saturation", "brightness", "color"}].
    Q_PROPERTY(QVariantList accentPresetList READ accentPresetList CONSTANT)
    Q_PROPERTY(QVariantList bgPresetList READ bgPresetList CONSTANT)

public:
    struct ColorPreset {
        QString id;
        double hue = 0;
        double saturation = 0;
        double brightness = 0;
        QColor color;  // the swatch
    };
    static const QList<ColorPreset>& accentPresets();
    static const QList<ColorPreset>& bgPresets();

    static ThemeManager& shared();
    // A manager over the stored values (the shared one; tests make their own).
    explicit ThemeManager(QObject* parent = nullptr);

    double accentHue() const { return m_accentHue; }
    double accentSaturation() const { return m_accentSaturation; }
    double accentBrightness() const { return m_accentBrightness; }
    double appHue() const { return m_appHue; }
    double appSaturation() const { return m_appSaturation; }
    double appBrightness() const { return m_appBrightness; }
    QString accentPreset() const { return m_accentPreset; }
    QString bgPreset() const { return m_bgPreset; }

    void setAccentHue(double v);
    void setAccentSaturation(double v);
    void setAccentBrightness(double v);
    void setAppHue(double v);
    void setAppSaturation(double v);
    void setAppBrightness(double v);
    void setAccentPreset(const QString& id);
    void setBgPreset(const QString& id);

    QColor accent() const;
    QColor background() const;
    // The background of given values (the clamping rule on its own).
    static QColor backgroundColor(double hue, double saturation, double brightness);

    QVariantList accentPresetList() const;
    QVariantList bgPresetList() const;

    // Asks for a push of the theme object to the service 2 s after the last
    // change; ignored while values received from the service are applied.
    Q_INVOKABLE void scheduleSync();
    bool isApplyingRemote() const { return m_isApplyingRemote; }

signals:
    void accentHueChanged();
    void accentSaturationChanged();
    void accentBrightnessChanged();
    void appHueChanged();
    void appSaturationChanged();
    void appBrightnessChanged();
    void accentPresetChanged();
    void bgPresetChanged();
    void accentChanged();
    void backgroundChanged();
    // A push is due (the settings sync listens).
    void syncScheduled();

private:
    void storeDouble(const Setting<double>& setting, double v);

    bool m_isApplyingRemote = false;
    double m_accentHue = SettingKeys::accentHue.fallback();
    double m_accentSaturation = SettingKeys::accentSaturation.fallback();
    double m_accentBrightness = SettingKeys::accentBrightness.fallback();
    double m_appHue = SettingKeys::appHue.fallback();
    double m_appSaturation = SettingKeys::appSaturation.fallback();
    double m_appBrightness = SettingKeys::appBrightness.fallback();
    QString m_accentPreset;
    QString m_bgPreset;
};
