#include "profiles/profilefields.h"

namespace ProfileFields {
QUrl pictureUrl(const std::optional<QString>& base, const QString& variant) {
    if (!base)
        return {};
    const QUrl url(*base + variant, QUrl::StrictMode);
    return url.isValid() ? url : QUrl();
}

QString initial(const QString& text, const QString& fallback) {
    if (text.isEmpty())
        return fallback;
    return text.left(text.front().isHighSurrogate() ? 2 : 1).toUpper();
}
}  // namespace ProfileFields
