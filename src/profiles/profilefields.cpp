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
    // The first character that shows: not a bidi control or the like.
    const QString text = Bidi::fromFirstVisible(shownText);
    if (text.isEmpty())
        return fallback;
    return text.left(text.front().isHighSurrogate() ? 2 : 1).toUpper();
}
}  // namespace ProfileFields
