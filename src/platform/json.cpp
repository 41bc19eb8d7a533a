#include "platform/json.h"

#include <QHash>
#include <cmath>
#include <cstring>
#include <limits>

namespace Json {

std::optional<QJsonDocument> parse(const QByteArray& bytes, QString* error) {
    QJsonParseError err;
    QJsonDocument doc = QJsonDocument::fromJson(bytes, &err);
    if (err.error != QJsonParseError::NoError) {
        if (error) *error = err.errorString();
        return std::nullopt;
    }
    return doc;
}

std::optional<QJsonObject> parseObject(const QByteArray& bytes, QString* error) {
    std::optional<QJsonDocument> doc = parse(bytes, error);
    if (!doc)
        return std::nullopt;
    if (!doc->isObject()) {
        if (error) *error = QStringLiteral("not an object");
        return std::nullopt;
    }
    return doc->object();
}

QByteArray compact(const QJsonObject& object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); }
QByteArray compact(const QJsonArray& array) { return QJsonDocument(array).toJson(QJsonDocument::Compact); }

namespace {
// A whole number held exactly, for a value or a reference into an object.
template <class Value>
std::optional<qint64> wholeNumberOfDouble(const Value& value) {
    constexpr qint64 a = std::numeric_limits<qint64>::min();
    constexpr qint64 b = std::numeric_limits<qint64>::max();
    const qint64 x = value.toInteger(a);
    if (x != a)
        return x;
    const qint64 y = value.toInteger(b);
    if (y != b)
        return y;
    return std::nullopt;
}

template <class Value>
std::optional<qint64> wholeNumber(const Value& value) {
    return value.isDouble() ? wholeNumberOfDouble(value) : std::nullopt;
}
}  // namespace

std::optional<qint64> exactInt64(const QJsonValue& value) { return wholeNumber(value); }

namespace {
// Whether a kept key is the field's name in the service's snake_case
// spelling: "avatar_url" for "avatarUrl".
bool isSnakeSpelling(const char* key, const char* field) {
    for (const char* p = field; *p; ++p) {
        const char c = *p;
        if (c >= 'A' && c <= 'Z') {
            if (key[0] != '_' || key[1] != char(c - 'A' + 'a'))
                return false;
            key += 2;
        } else {
            if (*key != c)
                return false;
            ++key;
        }
    }
    return *key == '\0';
}

// Whether a kept key is the name as it stands.
bool isSameName(const char* key, const char* name) { return std::strcmp(key, name) == 0; }

bool hasCapitals(const char* name) {
    for (const char* p = name; *p; ++p)
        if (*p >= 'A' && *p <= 'Z')
            return true;
    return false;
}

// "avatarUrl" -> "avatar_url", written into `buf`; false when the name is too
// long for it. `converted` tells whether the name had capitals.
bool camelToSnake(const char* camel, char (&buf)[96], qsizetype* size, bool* converted) {
    qsizetype n = 0;
    bool changed = false;
    for (const char* p = camel; *p; ++p) {
        if (n + 2 > qsizetype(sizeof buf))
            return false;
        if (*p >= 'A' && *p <= 'Z') {
            buf[n++] = '_';
            buf[n++] = char(*p - 'A' + 'a');
            changed = true;
        } else {
            buf[n++] = *p;
        }
    }
    *size = n;
    *converted = changed;
    return true;
}
}  // namespace

Reader::Reader(QJsonObject object, KeyStyle style)
    : m_asIs(style == KeysAsIs), m_object(std::move(object)), m_end(m_object.constEnd()) {
    indexKeys();
}

void Reader::indexKeys() {
    m_keys.resize(m_object.size());
    Key* k = m_keys.data();
    for (QJsonObject::const_iterator it = m_object.constBegin(); it != m_end; ++it, ++k) {
        const QString key = it.key();
        const qsizetype size = key.size();
        if (size >= qsizetype(sizeof(Key::name))) {
            m_keys.clear();
            return;
        }
        const char16_t* chars = reinterpret_cast<const char16_t*>(key.constData());
        for (qsizetype i = 0; i < size; ++i) {
            // Kept only when plain ASCII without zeros: a field name holds
            // nothing else.
            if (chars[i] - 1u > 0x7eu) {
                m_keys.clear();
                return;
            }
            k->name[i] = char(chars[i]);
        }
        k->name[size] = '\0';
    }
    m_indexed = true;
}

qsizetype Reader::indexOf(const char* field) const {
    const Key* keys = m_keys.constData();
    const qsizetype n = m_keys.size();
    // Most keys differ from the field's from their first letter on.
    const char first = field[0];
    if (!m_asIs) {
        const char snakeFirst = first >= 'A' && first <= 'Z' ? '_' : first;
        for (qsizetype i = 0; i < n; ++i)
            if (keys[i].name[0] == snakeFirst && isSnakeSpelling(keys[i].name, field))
                return i;
        // A key that is already camelCase reads as itself.
        if (!hasCapitals(field))
            return -1;
    }
    for (qsizetype i = 0; i < n; ++i)
        if (keys[i].name[0] == first && isSameName(keys[i].name, field))
            return i;
    return -1;
}

void Reader::fail(const QString& why) {
    if (m_error.isEmpty())
        m_error = why;
}

QJsonObject::const_iterator Reader::findIt(const char* key) const {
    if (m_indexed) {
        const qsizetype i = indexOf(key);
        return i < 0 ? m_end : m_object.constBegin() + i;
    }
    if (m_asIs)
        return m_object.constFind(QLatin1String(key));
    // The service spells keys in snake_case: the field "avatarUrl" is read
    // from "avatar_url" (a key that is already camelCase reads as itself).
    char buf[96];
    qsizetype size = 0;
    bool converted = false;
    if (!camelToSnake(key, buf, &size, &converted))
        return m_object.constFind(QLatin1String(key));
    QJsonObject::const_iterator it = m_object.constFind(QLatin1String(buf, size));
    if (converted && it == m_end)
        it = m_object.constFind(QLatin1String(key));
    return it;
}

QJsonValue Reader::find(const char* key) const {
    const QJsonObject::const_iterator it = findIt(key);
    return it == m_end ? QJsonValue(QJsonValue::Undefined) : QJsonValue(*it);
}

bool Reader::has(const char* key) const {
    const QJsonValue v = find(key);
    return !v.isUndefined() && !v.isNull();
}

template <class T, class Get>
std::optional<T> Reader::optional(const char* key, const char* type, Get get) {
    const QJsonObject::const_iterator it = findIt(key);
    if (it == m_end)
        return std::nullopt;
    const QJsonValueConstRef v = *it;
    return value<T>(v, v.type(), key, type, get);
}

template <class T, class Get>
std::optional<T> Reader::value(QJsonValueConstRef v, QJsonValue::Type t, const char* key, const char* type, Get get) {
    if (t == QJsonValue::Null || t == QJsonValue::Undefined)
        return std::nullopt;
    std::optional<T> r = get(v, t);
    if (!r)
        fail(QLatin1String(key) + QStringLiteral(": not ") + QLatin1String(type));
    return r;
}

template <class T, class Get>
T Reader::required(const char* key, const char* type, Get get) {
    // One look-up: the field's value is read where it was found.
    const QJsonObject::const_iterator it = findIt(key);
    const QJsonValue::Type t = it == m_end ? QJsonValue::Undefined : (*it).type();
    if (t == QJsonValue::Undefined || t == QJsonValue::Null) {
        fail(QStringLiteral("missing ") + QLatin1String(key));
        return T{};
    }
    std::optional<T> r = value<T>(*it, t, key, type, get);
    return r ? std::move(*r) : T{};
}

namespace {
// Each reads a value of the JSON type `t` (never null or undefined).
std::optional<qint64> exactInt64Of(QJsonValueConstRef v, QJsonValue::Type t) {
    return t == QJsonValue::Double ? wholeNumberOfDouble(v) : std::nullopt;
}
std::optional<QString> asString(QJsonValueConstRef v, QJsonValue::Type t) {
    return t == QJsonValue::String ? std::optional<QString>(v.toString()) : std::nullopt;
}
std::optional<double> asNumber(QJsonValueConstRef v, QJsonValue::Type t) {
    return t == QJsonValue::Double ? std::optional<double>(v.toDouble()) : std::nullopt;
}
std::optional<bool> asBool(QJsonValueConstRef v, QJsonValue::Type t) {
    return t == QJsonValue::Bool ? std::optional<bool>(v.toBool()) : std::nullopt;
}
std::optional<int> asInt32(QJsonValueConstRef v, QJsonValue::Type t) {
    std::optional<qint64> x = exactInt64Of(v, t);
    if (!x || *x < std::numeric_limits<int>::min() || *x > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(*x);
}
std::optional<QJsonObject> asObject(QJsonValueConstRef v, QJsonValue::Type t) {
    return t == QJsonValue::Object ? std::optional<QJsonObject>(v.toObject()) : std::nullopt;
}
std::optional<QJsonArray> asArray(QJsonValueConstRef v, QJsonValue::Type t) {
    return t == QJsonValue::Array ? std::optional<QJsonArray>(v.toArray()) : std::nullopt;
}
std::optional<QStringList> asStringList(QJsonValueConstRef v, QJsonValue::Type t) {
    if (t != QJsonValue::Array)
        return std::nullopt;
    QStringList out;
    for (const QJsonValue& item : v.toArray()) {
        if (!item.isString())
            return std::nullopt;
        out << item.toString();
    }
    return out;
}
std::optional<QList<qint64>> asInt64List(QJsonValueConstRef v, QJsonValue::Type t) {
    if (t != QJsonValue::Array)
        return std::nullopt;
    QList<qint64> out;
    for (const QJsonValue& item : v.toArray()) {
        std::optional<qint64> x = exactInt64(item);
        if (!x)
            return std::nullopt;
        out << *x;
    }
    return out;
}
}  // namespace

QString Reader::string(const char* key) { return required<QString>(key, "a string", asString); }
std::optional<QString> Reader::optString(const char* key) { return optional<QString>(key, "a string", asString); }
qint64 Reader::int64(const char* key) { return required<qint64>(key, "a whole number", exactInt64Of); }
std::optional<qint64> Reader::optInt64(const char* key) { return optional<qint64>(key, "a whole number", exactInt64Of); }
int Reader::int32(const char* key) { return required<int>(key, "a 32-bit whole number", asInt32); }
std::optional<int> Reader::optInt32(const char* key) { return optional<int>(key, "a 32-bit whole number", asInt32); }
double Reader::number(const char* key) { return required<double>(key, "a number", asNumber); }
std::optional<double> Reader::optNumber(const char* key) { return optional<double>(key, "a number", asNumber); }
bool Reader::boolean(const char* key) { return required<bool>(key, "a boolean", asBool); }
std::optional<bool> Reader::optBool(const char* key) { return optional<bool>(key, "a boolean", asBool); }
QJsonObject Reader::object(const char* key) { return required<QJsonObject>(key, "an object", asObject); }
std::optional<QJsonObject> Reader::optObject(const char* key) { return optional<QJsonObject>(key, "an object", asObject); }
QJsonArray Reader::array(const char* key) { return required<QJsonArray>(key, "a list", asArray); }
std::optional<QJsonArray> Reader::optArray(const char* key) { return optional<QJsonArray>(key, "a list", asArray); }
std::optional<QStringList> Reader::optStringList(const char* key) { return optional<QStringList>(key, "a list of strings", asStringList); }
QStringList Reader::stringList(const char* key) { return required<QStringList>(key, "a list of strings", asStringList); }
std::optional<QList<qint64>> Reader::optInt64List(const char* key) { return optional<QList<qint64>>(key, "a list of whole numbers", asInt64List); }

}  // namespace Json
