#pragma once
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <optional>

#include "platform/json.h"

class L10n;

// The signed-in account's own record.
struct BreloUser {
    QString id;
    std::optional<QString> email;
    std::optional<QString> username;
    std::optional<QString> firstName;
    std::optional<QString> lastName;
    std::optional<QString> bio;
    std::optional<QString> avatarUrl;
    std::optional<QString> bannerUrl;
    std::optional<QString> lastSeenAt;
    std::optional<QString> deletedAt;
    std::optional<QString> createdAt;

    QString displayName() const;
    bool operator==(const BreloUser&) const = default;

    // Decodes a service reply (snake_case keys); nullopt on a strict failure.
    static std::optional<BreloUser> fromJson(const Json::Value& value, QString* error = nullptr);
    // Encodes with camelCase keys (the form kept on this machine), absent fields left out.
    QJsonObject toJson() const;
};

// Any other user as the service shows them.
struct PublicUser {
    QString id;
    std::optional<QString> username;
    std::optional<QString> firstName;
    std::optional<QString> lastName;
    std::optional<QString> bio;
    std::optional<QString> avatarUrl;
    std::optional<QString> bannerUrl;
    std::optional<bool> isOnline;
    std::optional<QString> lastSeenAt;
    std::optional<QString> lastSeenApprox;
    std::optional<QString> createdAt;

    QString displayName() const;
    bool operator==(const PublicUser&) const = default;

    static std::optional<PublicUser> fromJson(const Json::Value& value, QString* error = nullptr);
    // Decodes the camelCase form written by toJson().
    static std::optional<PublicUser> fromStoredJson(const Json::Value& value, QString* error = nullptr);
    QJsonObject toJson() const;
};

// What a user name may hold, wherever one is typed (the sign-in step, the
// profile editor).
namespace Username {
// Names shorter than this (in characters as a person counts them) are
// neither checked nor stored.
inline constexpr int kMinLength = 3;
// Whether the profile editor's field keeps dots (the sign-in step does).
enum class Dots { Kept, Dropped };

// Lower-cased, keeping letters and numbers of any script, "_" and "." only
// (a letter keeps its accents).
QString clean(const QString& text, Dots dots = Dots::Kept);
// Characters as a person counts them (one per letter with its accents).
int visibleLength(const QString& text);
bool isLongEnough(const QString& name);
}  // namespace Username

// The presence line under a name when the user is not online.
namespace LastSeenStatus {
QString text(const std::optional<QString>& lastSeenAt, const std::optional<QString>& approx, const L10n& l10n);
QString relative(const QString& iso, const L10n& l10n);
}  // namespace LastSeenStatus
