#pragma once
#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QVarLengthArray>
#include <algorithm>
#include <cstddef>
#include <string>
#include <memory>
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

namespace Detail {
struct Document;
}

// A JSON value. Text from the service is parsed once into a flat run of
// nodes over its bytes: a record's keys are compared where they lie in the
// text, and a string becomes a QString only when a field reads it. A value
// made from a QJsonValue is copied into a document of its own once. Copies
// share the document.
class Value {
public:
    enum Type { Undefined, Null, Bool, Number, String, Array, Object };

    Value() = default;
    Value(const QJsonValue& value);  // NOLINT: read the same way as parsed text
    Value(const QJsonObject& object);  // NOLINT
    Value(const QJsonArray& array);  // NOLINT

    // Parses strict JSON (RFC 8259) whose top is an object or a list, nested
    // at most 1,024 deep; nullopt and an error text when it is not.
    static std::optional<Value> parse(const QByteArray& text, QString* error = nullptr);

    Type type() const;
    bool isUndefined() const { return type() == Undefined; }
    bool isNull() const { return type() == Null; }
    bool isObject() const { return type() == Object; }
    bool isArray() const { return type() == Array; }

    QString toString() const;  // empty unless a string
    qint64 toInteger() const;  // 0 unless a whole number
    bool toBool() const;  // false unless true

    // A list's elements, in order (nothing for any other value).
    class Iterator;
    Iterator begin() const;
    Iterator end() const;
    qsizetype size() const;  // a list's elements or an object's members

    // An object's members in the order of the text (nothing for any other
    // value).
    class Members;
    Members members() const;

    // The same value as Qt's JSON types.
    QJsonValue toJsonValue() const;
    QJsonObject toObject() const { return toJsonValue().toObject(); }
    QJsonArray toArray() const { return toJsonValue().toArray(); }

private:
    friend class Reader;
    Value(std::shared_ptr<const Detail::Document> doc, quint32 node) : m_doc(std::move(doc)), m_node(node) {}
    std::shared_ptr<const Detail::Document> m_doc;
    quint32 m_node = 0;
};

// The element is held by the iterator: a copy of it outlives the step.
class Value::Iterator {
public:
    const Value& operator*() const { return m_item; }
    Iterator& operator++();
    bool operator!=(const Iterator& other) const { return m_item.m_node != other.m_item.m_node; }

private:
    friend class Value;
    Iterator(const Value& list, quint32 node) : m_item(list.m_doc, node) {}
    explicit Iterator(quint32 node) : m_item(nullptr, node) {}
    Value m_item;
};

// A key is read as written, escapes and all.
class Value::Members {
public:
    bool next();  // steps to the first member, then to each following one
    QByteArrayView key() const;
    const Value& value() const { return m_value; }

private:
    friend class Value;
    explicit Members(const Value& object);
    Value m_value;
    quint32 m_key = 0;
    quint32 m_end = 0;
};

// The name of a record's field as a decoder asks for it, with what a lookup
// needs of it worked out once: for a name written in the code (a literal),
// when the code is compiled. A name known only at run time is made
// explicitly (Json::Field(name)).
struct Field {
    template <std::size_t N>
    consteval Field(const char (&text)[N]) : Field(text, N - 1) {}  // NOLINT: every literal is a field's name
    explicit Field(const char* text) : Field(text, std::char_traits<char>::length(text)) {}

    // A key's length and first byte in one word, as the reader's keys keep
    // them: a lookup passes over keys that cannot match without reading them.
    static constexpr quint32 tagOf(std::size_t size, char first) {
        return (quint32(std::min<std::size_t>(size, 0xffffff)) << 8) | quint8(first);
    }

    const char* name;
    quint32 length = 0;
    quint32 capitals = 0;  // the words after the first, each spelled "_word" by the service
    quint32 snakeTag = 0;  // of the service's spelling ("avatar_url")
    quint32 plainTag = 0;  // of the name as it stands ("avatarUrl")

private:
    constexpr Field(const char* text, std::size_t size) : name(text), length(quint32(size)) {
        for (std::size_t i = 0; i < size; ++i)
            capitals += text[i] >= 'A' && text[i] <= 'Z';
        const char first = size ? text[0] : 0;
        snakeTag = tagOf(size + capitals, first >= 'A' && first <= 'Z' ? '_' : first);
        plainTag = tagOf(size, first);
    }
};

class Reader {
public:
    enum KeyStyle { ConvertFromSnakeCase, KeysAsIs };
    // Reads the fields of an object; any other value reads as an object
    // without fields.
    explicit Reader(Value object, KeyStyle style = ConvertFromSnakeCase);
    explicit Reader(const QJsonObject& object, KeyStyle style = ConvertFromSnakeCase)
        : Reader(Value(object), style) {}

    bool ok() const { return m_error.isEmpty(); }
    const QString& error() const { return m_error; }
    void fail(const QString& why);

    bool has(const Field& key) const;  // present and not null

    QString string(const Field& key);
    std::optional<QString> optString(const Field& key);
    qint64 int64(const Field& key);  // whole numbers only
    std::optional<qint64> optInt64(const Field& key);
    int int32(const Field& key);
    std::optional<int> optInt32(const Field& key);
    double number(const Field& key);
    std::optional<double> optNumber(const Field& key);
    bool boolean(const Field& key);
    std::optional<bool> optBool(const Field& key);
    QJsonObject object(const Field& key);
    std::optional<QJsonObject> optObject(const Field& key);
    QJsonArray array(const Field& key);
    std::optional<QJsonArray> optArray(const Field& key);
    std::optional<QStringList> optStringList(const Field& key);
    QStringList stringList(const Field& key);
    std::optional<QList<qint64>> optInt64List(const Field& key);

    // The field's value; undefined when absent.
    Value find(const Field& key) const;
    // The field's value when it is of the type; undefined when absent or
    // null, and undefined with a failure when of another type.
    Value typed(const Field& key, Value::Type type, const char* typeName);
    // Whether the field is there and not null; a failure when it is not.
    bool required(const Field& key);

    // Nested records: decode(const Value&, &error) -> std::optional<T>.
    template <class T, class Decode>
    std::optional<T> optRecord(const Field& key, Decode decode) {
        const Value v = find(key);
        if (v.isUndefined() || v.isNull())
            return std::nullopt;
        QString why;
        std::optional<T> r = decode(v, &why);
        if (!r)
            fail(QLatin1String(key.name) + QStringLiteral(": ") + why);
        return r;
    }
    template <class T, class Decode>
    T record(const Field& key, Decode decode) {
        if (!required(key))
            return T{};
        std::optional<T> r = optRecord<T>(key, decode);
        return r ? std::move(*r) : T{};
    }
    template <class T, class Decode>
    std::optional<QList<T>> optList(const Field& key, Decode decode) {
        const Value v = typed(key, Value::Array, "a list");
        if (!v.isArray())
            return std::nullopt;
        QList<T> out;
        out.reserve(v.size());
        for (const Value& item : v) {
            QString why;
            std::optional<T> r = decode(item, &why);
            if (!r) {
                fail(QLatin1String(key.name) + QStringLiteral("[]: ") + why);
                return std::nullopt;
            }
            out.push_back(std::move(*r));
        }
        return out;
    }
    template <class T, class Decode>
    QList<T> list(const Field& key, Decode decode) {
        if (!required(key))
            return {};
        std::optional<QList<T>> r = optList<T>(key, decode);
        return r ? std::move(*r) : QList<T>{};
    }

private:
    template <class T, class Get>
    std::optional<T> optional(const Field& key, const char* type, Get get);
    template <class T, class Get>
    T required(const Field& key, const char* type, Get get);

    // The object's keys, found once when the reader is made: a field is then
    // found by comparing a few short keys where they lie in the text.
    // Each key's length and first byte in one word, so that a lookup passes
    // over the keys that cannot match without reading their text.
    struct Key {
        quint32 tag;
        quint32 node;  // the value's node
        const char* name;
        quint32 size;
    };
    qsizetype indexOf(const Field& field) const;
    quint32 nodeOf(const Field& field) const;  // 0 when absent

    bool m_asIs = false;
    Value m_object;
    QString m_error;
    QVarLengthArray<Key, 24> m_keys;
    QList<QByteArray> m_unescapedKeys;  // keys written with escapes, read out
};

// Decodes a whole list of records strictly: one bad element fails the list.
template <class T, class Decode>
std::optional<QList<T>> decodeList(const Value& value, Decode decode, QString* error = nullptr) {
    if (!value.isArray()) {
        if (error) *error = QStringLiteral("not a list");
        return std::nullopt;
    }
    QList<T> out;
    out.reserve(value.size());
    for (const Value& item : value) {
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
