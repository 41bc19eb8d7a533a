#pragma once
#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QVarLengthArray>
#include <optional>
#include <utility>
#include <vector>

// Strict decoding of the service's JSON records.
//
// Rules: a required field that is missing, null or of another JSON type fails
// the record (and whatever holds it); an optional field may be missing or
// null, but a present value of another type fails too; keys no field names
// are ignored. Fields are named in camelCase and read from the service's
// snake_case keys ("avatarUrl" from "avatar_url"), unless a reader is told
// to take keys as they stand.
namespace Json {

// Parses bytes; nullopt (and an error text) when they are not JSON.
std::optional<QJsonDocument> parse(const QByteArray& bytes, QString* error = nullptr);
std::optional<QJsonObject> parseObject(const QByteArray& bytes, QString* error = nullptr);

// Compact serialisation (no pretty printing).
QByteArray compact(const QJsonObject& object);
QByteArray compact(const QJsonArray& array);

class Reader {
public:
    enum KeyStyle { ConvertFromSnakeCase, KeysAsIs };
    // Takes the object by value: a reader made from a temporary or a moved
    // object reads it in place, without another reference to count.
    explicit Reader(QJsonObject object, KeyStyle style = ConvertFromSnakeCase);
    Reader(const Reader&) = delete;  // holds an iterator into its own object
    Reader& operator=(const Reader&) = delete;

    bool ok() const { return m_error.isEmpty(); }
    const QString& error() const { return m_error; }
    void fail(const QString& why);

    bool has(const char* key) const;  // present and not null

    QString string(const char* key);
    std::optional<QString> optString(const char* key);
    qint64 int64(const char* key);  // whole numbers only
    std::optional<qint64> optInt64(const char* key);
    int int32(const char* key);
    std::optional<int> optInt32(const char* key);
    double number(const char* key);
    std::optional<double> optNumber(const char* key);
    bool boolean(const char* key);
    std::optional<bool> optBool(const char* key);
    QJsonObject object(const char* key);
    std::optional<QJsonObject> optObject(const char* key);
    QJsonArray array(const char* key);
    std::optional<QJsonArray> optArray(const char* key);
    std::optional<QStringList> optStringList(const char* key);
    QStringList stringList(const char* key);
    std::optional<QList<qint64>> optInt64List(const char* key);

    // Nested records: decode(value, &error) -> std::optional<T>.
    template <class T, class Decode>
    std::optional<T> optRecord(const char* key, Decode decode) {
        const QJsonValue v = find(key);
        if (v.isUndefined() || v.isNull())
            return std::nullopt;
        QString why;
        std::optional<T> r = decode(v, &why);
        if (!r)
            fail(QLatin1String(key) + QStringLiteral(": ") + why);
        return r;
    }
    template <class T, class Decode>
    T record(const char* key, Decode decode) {
        const QJsonValue v = find(key);
        if (v.isUndefined() || v.isNull()) {
            fail(QStringLiteral("missing ") + QLatin1String(key));
            return T{};
        }
        std::optional<T> r = optRecord<T>(key, decode);
        return r ? std::move(*r) : T{};
    }
    template <class T, class Decode>
    std::optional<QList<T>> optList(const char* key, Decode decode) {
        const QJsonValue v = find(key);
        if (v.isUndefined() || v.isNull())
            return std::nullopt;
        if (!v.isArray()) {
            fail(QLatin1String(key) + QStringLiteral(": not a list"));
            return std::nullopt;
        }
        QList<T> out;
        const QJsonArray a = v.toArray();
        out.reserve(a.size());
        for (const QJsonValue& item : a) {
            QString why;
            std::optional<T> r = decode(item, &why);
            if (!r) {
                fail(QLatin1String(key) + QStringLiteral("[]: ") + why);
                return std::nullopt;
            }
            out.push_back(std::move(*r));
        }
        return out;
    }
    template <class T, class Decode>
    QList<T> list(const char* key, Decode decode) {
        const QJsonValue v = find(key);
        if (v.isUndefined() || v.isNull()) {
            fail(QStringLiteral("missing ") + QLatin1String(key));
            return {};
        }
        std::optional<QList<T>> r = optList<T>(key, decode);
        return r ? std::move(*r) : QList<T>{};
    }

    QJsonValue find(const char* key) const;
    QJsonObject::const_iterator findIt(const char* key) const;

private:
    template <class T, class Get>
    std::optional<T> optional(const char* key, const char* type, Get get);
    template <class T, class Get>
    T required(const char* key, const char* type, Get get);
    template <class T, class Get>
    std::optional<T> value(QJsonValueConstRef v, QJsonValue::Type t, const char* key, const char* type, Get get);

    // The object's keys, read once when the reader is made: a field is then
    // found by comparing a few short keys instead of a search of the object
    // per field. Left empty (look-ups go to the object) when a key is long or
    // not ASCII. Each name is kept with a terminating zero.
    struct Key {
        char name[48];
    };
    void indexKeys();
    qsizetype indexOf(const char* field) const;

    bool m_asIs = false;
    QJsonObject m_object;
    QJsonObject::const_iterator m_end;
    QString m_error;
    QVarLengthArray<Key, 24> m_keys;
    bool m_indexed = false;
};

// Decodes a whole list of records strictly: one bad element fails the list.
template <class T, class Decode>
std::optional<QList<T>> decodeList(const QJsonValue& value, Decode decode, QString* error = nullptr) {
    if (!value.isArray()) {
        if (error) *error = QStringLiteral("not a list");
        return std::nullopt;
    }
    QList<T> out;
    const QJsonArray a = value.toArray();
    out.reserve(a.size());
    for (const QJsonValue& item : a) {
        std::optional<T> r = decode(item, error);
        if (!r)
            return std::nullopt;
        out.push_back(std::move(*r));
    }
    return out;
}

// Exact whole number of a JSON value, if it is one.
std::optional<qint64> exactInt64(const QJsonValue& value);

}  // namespace Json
