/*
 * Builds picture addresses and avatar letters for the profile view models; missing or malformed
 * input gives an empty URL or the caller's fallback.
 */
#include "profiles/profilefields.h"

#include "platform/bidi.h"

namespace ProfileFields {
QUrl pictureUrl(const std::optional<QString>& base, const QString& variant) {
    if (!base)
        return {};
    const QUrl url(*base + variant, QUrl::StrictMode);
    return url.isValid() ? url : QUrl();
}

QString initial(const QString& shownText, const QString& fallback) {
    const QString letter = Bidi::initial(shownText);
    return letter.isEmpty() ? fallback : letter;
}
}  // namespace ProfileFields
