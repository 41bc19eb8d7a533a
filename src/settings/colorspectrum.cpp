/*
 * Converts hue, saturation and brightness to colour components, and a drag position back to one of
 * those three values. Both colour outputs go through toRgb() and so share its clamping and hue
 * wrap.
 */
#include "settings/colorspectrum.h"

#include <algorithm>
#include <cmath>

namespace {
// NaN passes through std::clamp unchanged, and toRgb() would then convert it to int, so it becomes
// 0 here.
double clamp01(double v) { return std::isnan(v) ? 0 : std::clamp(v, 0.0, 1.0); }
}  // namespace

ColorSpectrum::Rgb ColorSpectrum::toRgb(double h, double s, double b) {
    h = clamp01(h);
    s = clamp01(s);
    b = clamp01(b);
    const double sector = (h >= 1 ? 0 : h) * 6;  // hue 1 wraps to red
    // Hue 0.25 gives sector 1.5, so i is 1 and f is 0.5; at full saturation and brightness that
    // yields {0.5, 1, 0}.
    const int i = int(std::floor(sector));
    const double f = sector - i;
    const double p = b * (1 - s);
    const double q = b * (1 - s * f);
    const double t = b * (1 - s * (1 - f));
    switch (i) {
    case 0: return {b, t, p};
    case 1: return {q, b, p};
    case 2: return {p, b, t};
    case 3: return {p, q, b};
    case 4: return {t, p, b};
    default: return {b, p, q};
    }
}

QString ColorSpectrum::hexString(double h, double s, double b) {
    const Rgb c = toRgb(h, s, b);
    const auto component = [](double v) { return QStringLiteral("%1").arg(int(v * 255), 2, 16, QLatin1Char('0')); };
    return (QLatin1Char('#') + component(c.r) + component(c.g) + component(c.b)).toUpper();
}

QColor ColorSpectrum::color(double h, double s, double b) {
    const Rgb c = toRgb(h, s, b);
    return QColor::fromRgbF(float(c.r), float(c.g), float(c.b));
}

double ColorSpectrum::saturationAt(double x, double size) { return size > 0 ? clamp01(x / size) : 0; }

double ColorSpectrum::brightnessAt(double y, double size) {
    if (size <= 0)
        return 1;
    const double v = y / size;
    const double b = v <= 0 ? 1 : 1 - std::min(v, 1.0);
    // At y 95 of 100 the plain result is 0.05, which is raised to 0.1.
    return b <= kMinBrightness ? kMinBrightness : b;
}

double ColorSpectrum::hueAt(double x, double size) { return size > 0 ? clamp01(x / size) : 0; }
