#pragma once
#include <QString>
#include <QUrl>
#include <optional>

// Small rules shared by the profile screens.
namespace ProfileFields {
// A picture's base address with a size variant ("/480.jpg"); empty when
// there is no base or the result is no address.
QUrl pictureUrl(const std::optional<QString>& base, const QString& variant);
// The avatar's letter of the text (Bidi::initial); `fallback` when nothing
// of it shows.
QString initial(const QString& text, const QString& fallback);
}  // namespace ProfileFields
