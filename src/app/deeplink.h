#pragma once
#include <QString>
#include <QUrl>
#include <optional>

// An incoming link turned into a navigation request: open a user by id
// ("brelo-user://<id>") or by user name (a web link on the link host whose
// first path segment names the user).
struct DeepLink {
    enum class Kind { UserId, Username };
    Kind kind = Kind::UserId;
    QString value;

    static DeepLink userId(const QString& id) { return {Kind::UserId, id}; }
    static DeepLink username(const QString& name) { return {Kind::Username, name}; }
    bool operator==(const DeepLink&) const = default;

    // The request a link carries; none for any other link. A parsed address
    // holds its host in lower case; the text form keeps a user id's case.
    static std::optional<DeepLink> parse(const QUrl& url);
    static std::optional<DeepLink> parse(const QString& link);
    // The link scheme of profile links.
    static QString userScheme() { return QStringLiteral("brelo-user"); }
};
