/*
 * Decodes, encodes and presents user records, and tidies typed user names. A decoder reads all its
 * fields first and then asks the reader once whether any of them failed, so a bad record yields
 * none and a message, not a half-filled user. PublicUser has two decoders over one shared body,
 * because service replies and the stored form written by toJson() spell their keys differently.
 * Presence text prefers an exact time to an approximate one.
 */
#include "session/users.h"

#include "platform/graphemes.h"

#include <QDateTime>
#include <QLocale>
#include <QTextBoundaryFinder>

#include "platform/l10n.h"
#include "platform/iso8601.h"
#include "platform/json.h"
#include "session/displayname.h"

namespace {
// An absent value leaves no key at all, while an empty string counts as present and is written.
void put(QJsonObject& o, const char* key, const std::optional<QString>& v) {
    if (v)
        o.insert(QLatin1String(key), *v);
}

// User appears only in the return type, so callers must name it. A null error pointer means the
// caller does not want the message.
template <class User>
std::optional<User> decodeFailed(const Json::Reader& r, QString* error) {
    if (error)
        *error = r.error();
    return std::nullopt;
}

// The names below are camelCase, and the style decides how the object's keys are matched to them:
// with ConvertFromSnakeCase "last_seen_at" fills lastSeenAt, with KeysAsIs the key must be
// "lastSeenAt" itself.
std::optional<PublicUser> decodePublic(const Json::Value& value, QString* error, Json::Reader::KeyStyle style) {
    if (!value.isObject()) {
        if (error) *error = QStringLiteral("user: not an object");
        return std::nullopt;
    }
    Json::Reader r(value, style);
    PublicUser u;
    u.id = r.string("id");
    u.username = r.optString("username");
    u.firstName = r.optString("firstName");
    u.lastName = r.optString("lastName");
    u.bio = r.optString("bio");
    u.avatarUrl = r.optString("avatarUrl");
    u.bannerUrl = r.optString("bannerUrl");
    u.isOnline = r.optBool("isOnline");
    u.lastSeenAt = r.optString("lastSeenAt");
    u.lastSeenApprox = r.optString("lastSeenApprox");
    u.createdAt = r.optString("createdAt");
    if (!r.ok())
        return decodeFailed<PublicUser>(r, error);
    return u;
}
}  // namespace

QString BreloUser::displayName() const {
    // The deletion mark is tested first, so it wins over any name still in the record.
    if (deletedAt)
        return QStringLiteral("Deleted User");
    return personDisplayName(username, firstName, lastName);
}

std::optional<BreloUser> BreloUser::fromJson(const Json::Value& value, QString* error) {
    if (!value.isObject()) {
        if (error) *error = QStringLiteral("user: not an object");
        return std::nullopt;
    }
    Json::Reader r(value);
    BreloUser u;
    u.id = r.string("id");
    u.email = r.optString("email");
    u.username = r.optString("username");
    u.firstName = r.optString("firstName");
    u.lastName = r.optString("lastName");
    u.bio = r.optString("bio");
    u.avatarUrl = r.optString("avatarUrl");
    u.bannerUrl = r.optString("bannerUrl");
    u.lastSeenAt = r.optString("lastSeenAt");
    u.deletedAt = r.optString("deletedAt");
    u.createdAt = r.optString("createdAt");
    if (!r.ok())
        return decodeFailed<BreloUser>(r, error);
    return u;
}

// Only "id" is certain to be in the object; each other key depends on its field being set.
QJsonObject BreloUser::toJson() const {
    QJsonObject o{{QStringLiteral("id"), id}};
    put(o, "email", email);
    put(o, "username", username);
    put(o, "firstName", firstName);
    put(o, "lastName", lastName);
    put(o, "bio", bio);
    put(o, "avatarUrl", avatarUrl);
    put(o, "bannerUrl", bannerUrl);
    put(o, "lastSeenAt", lastSeenAt);
    put(o, "deletedAt", deletedAt);
    put(o, "createdAt", createdAt);
    return o;
}

QString PublicUser::displayName() const { return personDisplayName(username, firstName, lastName); }

std::optional<PublicUser> PublicUser::fromJson(const Json::Value& value, QString* error) {
    return decodePublic(value, error, Json::Reader::ConvertFromSnakeCase);
}

std::optional<PublicUser> PublicUser::fromStoredJson(const Json::Value& value, QString* error) {
    return decodePublic(value, error, Json::Reader::KeysAsIs);
}

QJsonObject PublicUser::toJson() const {
    QJsonObject o{{QStringLiteral("id"), id}};
    put(o, "username", username);
    put(o, "firstName", firstName);
    put(o, "lastName", lastName);
    put(o, "bio", bio);
    put(o, "avatarUrl", avatarUrl);
    put(o, "bannerUrl", bannerUrl);
    // put() takes text only, so the flag is tested here. A known false is written; an unknown
    // state is left out.
    if (isOnline)
        o.insert(QStringLiteral("isOnline"), *isOnline);
    put(o, "lastSeenAt", lastSeenAt);
    put(o, "lastSeenApprox", lastSeenApprox);
    put(o, "createdAt", createdAt);
    return o;
}

namespace LastSeenStatus {
QString text(const std::optional<QString>& lastSeenAt, const std::optional<QString>& approx, const L10n& l10n) {
    if (lastSeenAt)
        return l10n.localized(QStringLiteral("last_seen")).replace(QStringLiteral("%@"), relative(*lastSeenAt, l10n));
    // The default for a missing or unknown approx value: an empty optional equals none of the
    // strings below, so the key stays as it is.
    QString key = QStringLiteral("last_seen_recently");
    if (approx == QStringLiteral("this_week"))
        key = QStringLiteral("last_seen_this_week");
    else if (approx == QStringLiteral("this_month"))
        key = QStringLiteral("last_seen_this_month");
    else if (approx == QStringLiteral("long_ago"))
        key = QStringLiteral("last_seen_long_ago");
    return l10n.localized(key);
}

// Units are whole and rounded down: 3599 s reads as 59 minutes and 7199 s as 1 hour. From 86400 s
// on, the local date and time are shown instead. Text that does not parse reads as "recently".
QString relative(const QString& iso, const L10n& l10n) {
    const std::optional<QDateTime> when = Iso8601::parseWithFraction(iso);
    if (!when)
        return l10n.localized(QStringLiteral("recently"));
    const qint64 elapsed = when->secsTo(QDateTime::currentDateTimeUtc());
    // A time ahead of this machine's clock gives a negative count and so also reads as "just now".
    if (elapsed < 60)
        return l10n.localized(QStringLiteral("just_now"));
    if (elapsed < 3600)
        return l10n.localized(QStringLiteral("minutes_ago")).replace(QStringLiteral("%@"), QString::number(elapsed / 60));
    if (elapsed < 86400)
        return l10n.localized(QStringLiteral("hours_ago")).replace(QStringLiteral("%@"), QString::number(elapsed / 3600));
    return QLocale().toString(when->toLocalTime(), QStringLiteral("dd.MM HH:mm"));
}
}  // namespace LastSeenStatus

namespace Username {
QString clean(const QString& text, Dots dots) {
    // Lower-casing comes first because it can change the length, and the boundaries and slices
    // below must refer to the same string.
    const QString lower = text.toLower();
    QString out;
    out.reserve(lower.size());
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, lower);
    qsizetype start = 0;
    while (start < lower.size()) {
        qsizetype end = finder.toNextBoundary();
        // The finder returns -1 when it has no further boundary; taking the rest as one cluster
        // then keeps start moving forward, so the loop ends.
        if (end <= start)
            end = lower.size();
        const QStringView cluster = QStringView(lower).mid(start, end - start);
        // A cluster is judged by its base character (accents go with it).
        const char32_t base = cluster.toUcs4().value(0);
        // "An.na-1" becomes "an.na1" with dots kept and "anna1" with dots dropped. A rejected base
        // takes its whole cluster with it, accents included.
        if (QChar::isLetterOrNumber(base) || base == U'_' || (base == U'.' && dots == Dots::Kept))
            out += cluster;
        start = end;
    }
    return out;
}

int visibleLength(const QString& text) { return ::graphemeCount(text); }

// Counts the text as given, without cleaning it: "a-b" is long enough here, though clean() would
// leave just two characters.
bool isLongEnough(const QString& name) { return visibleLength(name) >= kMinLength; }
}  // namespace Username
