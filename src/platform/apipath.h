#pragma once
#include <QString>

#include "platform/urlencoding.h"

// A service path made of fixed parts and outside values (ids, names). Every
// value becomes exactly one path segment, percent-encoded byte for byte, so no
// value can add segments, a query or a fragment, or climb out of its place:
//
//     ApiPath("/api/chats").id(chatId).add("/members").id(userId)
//
// The REST client also refuses to send a path that the network stack would
// rewrite (dot segments), so what the service receives is what was built.
class ApiPath {
public:
    explicit ApiPath(const char* fixed) : m_text(QString::fromLatin1(fixed)) {}

    // "/" and the value as one segment.
    ApiPath& id(const QString& value) {
        m_text += QLatin1Char('/') + UrlEncoding::pathSegment(value);
        return *this;
    }
    // Fixed text of the route ("/members", "?archived=true"), taken as written.
    ApiPath& add(const char* fixed) {
        m_text += QLatin1String(fixed);
        return *this;
    }

    const QString& text() const { return m_text; }
    operator QString() const { return m_text; }

private:
    QString m_text;
};
