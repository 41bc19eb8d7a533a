#pragma once
#include <QColor>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The arithmetic of the colour picker (hue, saturation and brightness), for
// the picker's QML and its tests. Hue 1 is the same colour as hue 0.
class ColorSpectrum : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    explicit ColorSpectrum(QObject* parent = nullptr) : QObject(parent) {}

    // Red, green and blue of a colour given in hue, saturation and brightness
    // (each 0...1, out-of-range values clamped).
    struct Rgb {
        double r = 0, g = 0, b = 0;
    };
    static Rgb toRgb(double h, double s, double b);
    // "#RRGGBB", each component times 255 truncated toward zero.
    Q_INVOKABLE static QString hexString(double h, double s, double b);
    Q_INVOKABLE static QColor color(double h, double s, double b);

    // A drag in the square of edge `size` at (x, y): saturation across,
    // brightness down, never below 0.1.
    Q_INVOKABLE static double saturationAt(double x, double size);
    Q_INVOKABLE static double brightnessAt(double y, double size);
    // A drag along a hue bar of length `size`.
    Q_INVOKABLE static double hueAt(double x, double size);

    static constexpr double kMinBrightness = 0.1;
};
