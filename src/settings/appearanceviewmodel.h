#pragma once
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The appearance screen: accent and background presets or custom colours,
// the message text size and the bubble corner radius. Colours are only ever
// set through the theme's own properties (the style layer's ThemeManager, given as
// `theme`), whose setters store and push them. The presets come from the
// theme's "accentPresetList" and "bgPresetList". The two
// sizes are user defaults written here; each change of either posts
// "brelo.settingsDidChange" so that the shell pushes them.
class AppearanceViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* theme READ theme WRITE setTheme NOTIFY themeChanged)
    Q_PROPERTY(double fontSize READ fontSize WRITE setFontSize NOTIFY fontSizeChanged)
    Q_PROPERTY(double bubbleCorners READ bubbleCorners WRITE setBubbleCorners NOTIFY bubbleCornersChanged)
    Q_PROPERTY(bool showAccentPicker READ showAccentPicker NOTIFY showAccentPickerChanged)
    Q_PROPERTY(bool showBgPicker READ showBgPicker NOTIFY showBgPickerChanged)

public:
    explicit AppearanceViewModel(QObject* parent = nullptr);

    QObject* theme() const { return m_theme.data(); }
    void setTheme(QObject* theme);

    // The stored values, 16 when absent; shown as stored, also outside the sliders' ranges.
    double fontSize() const;
    void setFontSize(double size);
    double bubbleCorners() const;
    void setBubbleCorners(double radius);
    bool showAccentPicker() const { return m_showAccentPicker; }
    bool showBgPicker() const { return m_showBgPicker; }

    Q_INVOKABLE void chooseAccentPreset(const QString& id);
    // The custom accent circle: marks the accent custom and opens or closes the picker.
    Q_INVOKABLE void toggleCustomAccent();
    // The picker moved: each value through its setter, then the accent is custom.
    Q_INVOKABLE void setCustomAccentHue(double hue);
    Q_INVOKABLE void setCustomAccentSaturation(double saturation);
    Q_INVOKABLE void setCustomAccentBrightness(double brightness);

    Q_INVOKABLE void chooseBgPreset(const QString& id);
    Q_INVOKABLE void toggleCustomBg();
    // A drag on the background hue bar at x, on a screen `screenWidth` wide
    // (the bar spans the width less two 20 px margins).
    Q_INVOKABLE void dragBgHue(double x, double screenWidth);
    // Where the bar's thumb stands for a hue.
    Q_INVOKABLE static double bgThumbOffset(double hue, double screenWidth);
    static double bgHueAt(double x, double screenWidth);

    static constexpr double kDefaultSize = 16;
    static constexpr double kCustomBgSaturation = 0.35;
    static constexpr double kCustomBgBrightness = 0.1;

signals:
    void themeChanged();
    void fontSizeChanged();
    void bubbleCornersChanged();
    void showAccentPickerChanged();
    void showBgPickerChanged();

private:
    void setShowAccentPicker(bool show);
    void setShowBgPicker(bool show);
    void storeSize(const QString& key, double value, double current);
    void write(const char* property, const QVariant& value);
    bool applyPreset(const char* list, const QString& id, const char* preset, const char* hue,
                     const char* saturation, const char* brightness);

    QPointer<QObject> m_theme;
    bool m_showAccentPicker = false;
    bool m_showBgPicker = false;
};
