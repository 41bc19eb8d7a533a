#pragma once
// The floor of decoding service records: the project's own parse of the
// bytes, then every member of every record read the way a decoder reads it
// (a string made a QString and kept, a number or a truth value taken),
// nested records and lists alike, but with no key looked up and no record
// built.
#include <QByteArray>
#include <QList>
#include <QString>

#include "platform/json.h"

namespace ParseFloor {

inline void readAll(const Json::Value& v, QList<QString>& strings, qint64& sum) {
    switch (v.type()) {
    case Json::Value::String: strings.push_back(v.toString()); break;
    case Json::Value::Number: sum += v.toInteger(); break;
    case Json::Value::Bool: sum += v.toBool(); break;
    case Json::Value::Array:
        for (const Json::Value& item : v)
            readAll(item, strings, sum);
        break;
    case Json::Value::Object:
        for (Json::Value::Members m = v.members(); m.next();)
            readAll(m.value(), strings, sum);
        break;
    default: break;
    }
}

// Parses and reads everything; the count of strings read and the numbers'
// sum, so that nothing is left unread. -1 when the bytes are not JSON.
inline qint64 parseAndRead(const QByteArray& bytes) {
    const std::optional<Json::Value> doc = Json::Value::parse(bytes);
    if (!doc)
        return -1;
    QList<QString> strings;
    qint64 sum = 0;
    readAll(*doc, strings, sum);
    return strings.size() + sum;
}

}  // namespace ParseFloor
