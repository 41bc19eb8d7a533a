#include "calls/calltext.h"

#include <cmath>

#include "platform/bidi.h"
#include "platform/l10n.h"

namespace CallText {
QString format(double seconds) {
    long long whole = std::isfinite(seconds) ? static_cast<long long>(std::trunc(seconds)) : 0;
    if (whole < 0)
        whole = 0;
    return QStringLiteral("%1:%2")
        .arg(whole / 60, 2, 10, QLatin1Char('0'))
        .arg(whole % 60, 2, 10, QLatin1Char('0'));
}

QString initials(const QString& name) {
    const QStringList words = name.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QString out;
    // Each word's letter as every avatar takes it (Bidi::initial).
    for (int i = 0; i < words.size() && i < 2; ++i)
        out += Bidi::initial(words.at(i));
    return out.isEmpty() ? QStringLiteral("?") : out;
}

QString displayName(const QString& name) {
    // Isolated like every peer's name; one of nothing but controls is none.
    const QString shown = Bidi::isolate(name);
    return shown.isEmpty() ? qtTrId("call_untitled") : shown;
}
}  // namespace CallText

QString CallTextHelper::clock(const QDateTime& connectedAt, const QDateTime& now) const {
    if (!connectedAt.isValid() || !now.isValid())
        return CallText::format(0);
    return CallText::format(connectedAt.msecsTo(now) / 1000.0);
}
