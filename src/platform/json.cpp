/*
 * Reads JSON in two ways: through Qt's own document classes, and through a parser of its own that
 * records a text as one flat list of nodes pointing into the kept bytes. A Value is a shared
 * document plus the index of a node, so stepping into a list or an object copies no content.
 * Reader indexes the keys of one object and hands out typed fields, noting the first thing that
 * did not fit. Strings are decoded and Qt values built only when they are asked for. Node 0 is the
 * root, which lets index 0 stand for "no member" further down.
 */
#include "platform/json.h"

#include <algorithm>
#include <charconv>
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

// A failed parse leaves its own reason in `error`; a well-formed text with a list at the top gets
// "not an object". The pointer may be null.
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
template <class V>
std::optional<qint64> wholeNumberOfDouble(const V& value) {
    constexpr qint64 a = std::numeric_limits<qint64>::min();
    constexpr qint64 b = std::numeric_limits<qint64>::max();
    // toInteger() returns its default when the value is not a whole number that fits, so one call
    // cannot tell a real minimum from a failure. Asking again with another default settles it: 1.5
    // gives back both defaults and yields nothing, while the true minimum comes back unchanged
    // from the second call.
    const qint64 x = value.toInteger(a);
    if (x != a)
        return x;
    const qint64 y = value.toInteger(b);
    if (y != b)
        return y;
    return std::nullopt;
}

template <class V>
std::optional<qint64> wholeNumber(const V& value) {
    return value.isDouble() ? wholeNumberOfDouble(value) : std::nullopt;
}
}  // namespace

std::optional<qint64> exactInt64(const QJsonValue& value) { return wholeNumber(value); }

// ---- the parsed text

namespace Detail {
// Whole numbers have a kind of their own because a double holds them exactly only up to 2^53:
// 9007199254740993 would lose its last digit.
enum Kind : quint8 { KNull, KFalse, KTrue, KInteger, KDouble, KString, KArray, KObject };

// One value. A list's node is followed by its elements' nodes, an object's by
// each member's key (a string node) and value; `end` is the index just past
// the value's last node.
struct Node {
    Kind kind;
    bool escaped;  // a string written with backslash escapes
    // For {"a":[1,2]} the nodes are 0 object, 1 key, 2 list, 3 and 4 the numbers. The key ends at
    // 2, the list and the object both at 5. Following `end` therefore skips a whole value however
    // deep it is.
    quint32 end;
    // `kind` decides which member is valid; null, true and false use none of them.
    union {
        qint64 integer;
        double number;
        struct {
            quint32 offset;
            quint32 size;
        } text;  // a string's bytes between its quotes
        quint32 count;  // elements or members
    };
};

// Nodes refer to the text by offset, not by pointer, because copyInto() appends to the text while
// it adds nodes and the bytes may move.
struct Document {
    QByteArray text;
    std::vector<Node> nodes;
};
}  // namespace Detail

using Detail::Document;
using Detail::Kind;
using Detail::Node;

namespace {
// Bounds the recursion between value() and container(), and so the stack: 1024 levels of brackets
// pass, the 1025th is refused.
constexpr int kNestingLimit = 1024;

// A recursive descent over the bytes. Each method that reads a value starts with m_p on its first
// character and, on success, leaves it just past the last. On failure it returns false through
// bad(), and the callers unwind without moving m_p, so that parse() can report the place.
class TextParser {
public:
    TextParser(Document& doc) : m_doc(doc), m_begin(doc.text.constData()), m_p(m_begin), m_end(m_begin + doc.text.size()) {}

    bool parse(QString* error) {
        // A guess of one node per six bytes to save regrowth: 60 bytes reserve 14 nodes. A denser
        // text still grows the vector.
        m_doc.nodes.reserve(size_t(m_doc.text.size() / 6 + 4));
        skipSpace();
        if (m_p == m_end || (*m_p != '{' && *m_p != '['))
            return fail("neither an object nor a list at the top", error);
        if (!value(0))
            return fail(m_why, error);
        skipSpace();
        if (m_p != m_end)
            return fail("text after the end", error);
        return true;
    }

private:
    // Adds the position to the reason. For "[1 2]" the parser stops on the 2, and the message
    // reads "a comma or ] is missing at offset 3".
    bool fail(const char* why, QString* error) {
        if (error)
            *error = QStringLiteral("%1 at offset %2").arg(QLatin1String(why)).arg(m_p - m_begin);
        return false;
    }
    bool bad(const char* why) {
        m_why = why;
        return false;
    }
    void skipSpace() {
        while (m_p != m_end && (*m_p == ' ' || *m_p == '\n' || *m_p == '\r' || *m_p == '\t'))
            ++m_p;
    }
    // Returns an index, not a reference: a later push may move the vector. The node is incomplete
    // until close() has set its end.
    quint32 push(Kind kind) {
        Node n{};
        n.kind = kind;
        m_doc.nodes.push_back(n);
        return quint32(m_doc.nodes.size() - 1);
    }
    // Call it once all the nodes inside the value are pushed, since the current size of the list
    // becomes the value's end.
    void close(quint32 node) { m_doc.nodes[node].end = quint32(m_doc.nodes.size()); }

    bool value(int depth) {
        if (m_p == m_end)
            return bad("a value is missing");
        switch (*m_p) {
        case '{': return container(depth + 1, Detail::KObject);
        case '[': return container(depth + 1, Detail::KArray);
        case '"': return string();
        case 't': return literal("true", Detail::KTrue);
        case 'f': return literal("false", Detail::KFalse);
        case 'n': return literal("null", Detail::KNull);
        default: return number();
        }
    }

    bool literal(const char* word, Kind kind) {
        const size_t n = std::strlen(word);
        if (size_t(m_end - m_p) < n || std::memcmp(m_p, word, n) != 0)
            return bad("an unknown value");
        m_p += n;
        close(push(kind));
        return true;
    }

    // A list's elements or an object's members, to the closing bracket.
    bool container(int depth, Kind kind) {
        const bool members = kind == Detail::KObject;
        const char closing = members ? '}' : ']';
        if (depth > kNestingLimit)
            return bad("nested too deep");
        // The container's node goes in before its contents, which puts the first element or key at
        // node + 1. Count and end are filled in after the loop, through the index, because the
        // contents may have moved the vector.
        const quint32 node = push(kind);
        ++m_p;
        skipSpace();
        quint32 count = 0;
        // The empty container is settled here, outside the loop, so that a closing bracket right
        // after a comma stays an error: in "[1,]" the bracket is read as a value and refused, in
        // {"a":1,} a key is missing.
        if (m_p != m_end && *m_p == closing) {
            ++m_p;
        } else {
            for (;;) {
                skipSpace();
                if (members && !key())
                    return false;
                if (!value(depth))
                    return false;
                ++count;
                skipSpace();
                if (m_p == m_end)
                    return bad(members ? "an object is not closed" : "a list is not closed");
                if (*m_p == ',') {
                    ++m_p;
                    continue;
                }
                if (*m_p == closing) {
                    ++m_p;
                    break;
                }
                return bad(members ? "a comma or } is missing" : "a comma or ] is missing");
            }
        }
        m_doc.nodes[node].count = count;
        close(node);
        return true;
    }

    // A member's key and its colon.
    bool key() {
        if (m_p == m_end || *m_p != '"')
            return bad("a key is missing");
        if (!string())
            return false;
        skipSpace();
        if (m_p == m_end || *m_p != ':')
            return bad("a colon is missing");
        ++m_p;
        skipSpace();
        return true;
    }

    static bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
    static bool isContinuation(unsigned char c) { return (c & 0xc0) == 0x80; }

    // Steps over one UTF-8 sequence that starts with a byte of 0x80 or more.
    bool utf8() {
        const auto* u = reinterpret_cast<const unsigned char*>(m_p);
        const qsizetype left = m_end - m_p;
        const unsigned char c = u[0];
        int n = 0;
        // Narrowing the second byte's range shuts out overlong forms, such as E0 80 80 for the
        // zero character, which the lead byte alone does not reveal. The leads C0 and C1 could
        // only start overlong forms, so they match no branch.
        unsigned char lo = 0x80, hi = 0xbf;  // the second byte's range
        if (c >= 0xc2 && c <= 0xdf) {
            n = 2;
        } else if (c >= 0xe0 && c <= 0xef) {
            n = 3;
            if (c == 0xe0)
                lo = 0xa0;
            else if (c == 0xed)
                hi = 0x9f;  // no surrogates
        } else if (c >= 0xf0 && c <= 0xf4) {
            n = 4;
            if (c == 0xf0)
                lo = 0x90;
            else if (c == 0xf4)
                hi = 0x8f;  // nothing past U+10FFFF
        } else {
            return bad("invalid UTF-8");
        }
        // The length is compared first, so that a sequence cut off by the end of the text is
        // refused before its missing bytes are read.
        if (left < n || u[1] < lo || u[1] > hi)
            return bad("invalid UTF-8");
        for (int k = 2; k < n; ++k)
            if (!isContinuation(u[k]))
                return bad("invalid UTF-8");
        m_p += n;
        return true;
    }

    bool string() {
        ++m_p;  // the opening quote
        const char* start = m_p;
        bool escaped = false;
        for (;;) {
            if (m_p == m_end)
                return bad("a string is not closed");
            // Unsigned, or bytes of 0x80 and more could compare as negative and be taken for
            // control characters below.
            const unsigned char c = static_cast<unsigned char>(*m_p);
            if (c == '"')
                break;
            if (c == '\\') {
                escaped = true;
                if (m_end - m_p < 2)
                    return bad("a string is not closed");
                switch (m_p[1]) {
                case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
                    m_p += 2;
                    break;
                case 'u':
                    if (m_end - m_p < 6 || !isHex(m_p[2]) || !isHex(m_p[3]) || !isHex(m_p[4]) || !isHex(m_p[5]))
                        return bad("an invalid escape");
                    m_p += 6;
                    break;
                default:
                    return bad("an invalid escape");
                }
            } else if (c < 0x20) {
                return bad("a control character in a string");
            } else if (c < 0x80) {
                ++m_p;
            } else if (!utf8()) {
                return false;
            }
        }
        // Only the position of the raw bytes is recorded; escapes stay as written until stringOf()
        // reads them. m_p is still on the closing quote here, which keeps the quote out of the
        // size.
        const quint32 node = push(Detail::KString);
        Node& n = m_doc.nodes[node];
        n.escaped = escaped;
        n.text.offset = quint32(start - m_begin);
        n.text.size = quint32(m_p - start);
        close(node);
        ++m_p;  // the closing quote
        return true;
    }

    bool number() {
        const char* start = m_p;
        if (m_p != m_end && *m_p == '-')
            ++m_p;
        if (m_p == m_end || *m_p < '0' || *m_p > '9')
            return bad("an unknown value");
        // A leading zero stands alone: in "[01]" the number ends after the 0, and container() then
        // misses a comma before the 1.
        if (*m_p == '0')
            ++m_p;
        else
            while (m_p != m_end && *m_p >= '0' && *m_p <= '9')
                ++m_p;
        bool whole = true;
        if (m_p != m_end && *m_p == '.') {
            whole = false;
            ++m_p;
            if (m_p == m_end || *m_p < '0' || *m_p > '9')
                return bad("an invalid number");
            while (m_p != m_end && *m_p >= '0' && *m_p <= '9')
                ++m_p;
        }
        if (m_p != m_end && (*m_p == 'e' || *m_p == 'E')) {
            whole = false;
            ++m_p;
            if (m_p != m_end && (*m_p == '+' || *m_p == '-'))
                ++m_p;
            if (m_p == m_end || *m_p < '0' || *m_p > '9')
                return bad("an invalid number");
            while (m_p != m_end && *m_p >= '0' && *m_p <= '9')
                ++m_p;
        }
        // Digits alone become an integer if they fit qint64. 9223372036854775808 is one too large,
        // so it falls through and is kept as a double, with a double's precision. 1.0 and 1e3 are
        // doubles from the start.
        if (whole) {
            qint64 x = 0;
            const std::from_chars_result r = std::from_chars(start, m_p, x);
            if (r.ec == std::errc() && r.ptr == m_p) {
                const quint32 node = push(Detail::KInteger);
                m_doc.nodes[node].integer = x;
                close(node);
                return true;
            }
        }
        double d = 0;
        const std::from_chars_result r = std::from_chars(start, m_p, d);
        // Something like 1e400 fails the whole parse instead of turning into infinity.
        if (r.ec != std::errc() || r.ptr != m_p || !std::isfinite(d))
            return bad("a number out of range");
        const quint32 node = push(Detail::KDouble);
        m_doc.nodes[node].number = d;
        close(node);
        return true;
    }

    Document& m_doc;
    const char* m_begin;
    const char* m_p;
    const char* m_end;
    const char* m_why = "";
};

// Copies a value of Qt's into a document's nodes, its strings as UTF-8.
void copyInto(Document& doc, const QJsonValue& value) {
    const auto push = [&doc](Kind kind) {
        Node n{};
        n.kind = kind;
        doc.nodes.push_back(n);
        return quint32(doc.nodes.size() - 1);
    };
    const auto pushString = [&](const QString& s) {
        const quint32 node = push(Detail::KString);
        QByteArray utf8;
        if (s.isValidUtf16()) {
            utf8 = s.toUtf8();
        } else {
            // A lone surrogate has no UTF-8: it is kept as an escape, as
            // text would carry it.
            doc.nodes[node].escaped = true;
            for (const QChar c : s) {
                if (c.isSurrogate())
                    utf8 += "\\u" + QByteArray::number(c.unicode(), 16).rightJustified(4, '0');
                else if (c == u'\\')
                    utf8 += "\\\\";
                else
                    utf8 += QString(c).toUtf8();
            }
        }
        doc.nodes[node].text.offset = quint32(doc.text.size());
        doc.nodes[node].text.size = quint32(utf8.size());
        doc.text += utf8;
        doc.nodes[node].end = node + 1;
    };
    quint32 node = 0;
    switch (value.type()) {
    case QJsonValue::Null: node = push(Detail::KNull); break;
    case QJsonValue::Bool: node = push(value.toBool() ? Detail::KTrue : Detail::KFalse); break;
    case QJsonValue::Double:
        // A whole double such as 2.0 becomes an integer node here, whereas 2.0 in parsed text
        // stays a double node.
        if (const std::optional<qint64> x = exactInt64(value)) {
            node = push(Detail::KInteger);
            doc.nodes[node].integer = *x;
        } else {
            node = push(Detail::KDouble);
            doc.nodes[node].number = value.toDouble();
        }
        break;
    case QJsonValue::String: pushString(value.toString()); return;
    case QJsonValue::Array: {
        node = push(Detail::KArray);
        const QJsonArray a = value.toArray();
        doc.nodes[node].count = quint32(a.size());
        for (const QJsonValue& item : a)
            copyInto(doc, item);
        break;
    }
    case QJsonValue::Object: {
        node = push(Detail::KObject);
        const QJsonObject o = value.toObject();
        doc.nodes[node].count = quint32(o.size());
        for (QJsonObject::const_iterator it = o.constBegin(); it != o.constEnd(); ++it) {
            pushString(it.key());
            copyInto(doc, it.value());
        }
        break;
    }
    case QJsonValue::Undefined: return;
    }
    doc.nodes[node].end = quint32(doc.nodes.size());
}

std::shared_ptr<const Document> documentOf(const QJsonValue& value) {
    // An undefined value would leave a document without nodes, and the readers look at
    // nodes[m_node] unasked. No document at all is how Value represents undefined.
    if (value.isUndefined())
        return nullptr;
    auto doc = std::make_shared<Document>();
    copyInto(*doc, value);
    return doc;
}

// A string node's text as a QString, escapes read.
QString stringOf(const Document& doc, const Node& n) {
    const char* p = doc.text.constData() + n.text.offset;
    const char* end = p + n.text.size;
    if (!n.escaped)
        return QString::fromUtf8(p, end - p);
    QString out;
    out.reserve(end - p);
    const char* run = p;
    // Setting bit 0x20 makes a letter lower case, so B and b both give 11.
    const auto hex = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    while (p != end) {
        if (*p != '\\') {
            ++p;
            continue;
        }
        if (p != run)
            out += QString::fromUtf8(run, p - run);
        switch (p[1]) {
        case 'b': out += QChar(u'\b'); break;
        case 'f': out += QChar(u'\f'); break;
        case 'n': out += QChar(u'\n'); break;
        case 'r': out += QChar(u'\r'); break;
        case 't': out += QChar(u'\t'); break;
        case 'u':
            // Each escape is one UTF-16 unit: a pair of them forms one
            // character, as in the text.
            out += QChar(char16_t((hex(p[2]) << 12) | (hex(p[3]) << 8) | (hex(p[4]) << 4) | hex(p[5])));
            p += 4;
            break;
        default: out += QLatin1Char(p[1]); break;  // " \ /
        }
        p += 2;
        run = p;
    }
    if (p != run)
        out += QString::fromUtf8(run, p - run);
    return out;
}

std::optional<qint64> wholeOfDouble(double d) {
    // Within qint64 and without a fraction.
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0) || std::trunc(d) != d)
        return std::nullopt;
    return qint64(d);
}

QJsonValue jsonValueOf(const std::shared_ptr<const Document>& doc, quint32 node);
}  // namespace

// ---- Value

Value::Value(const QJsonValue& value) : m_doc(documentOf(value)) {}
Value::Value(const QJsonObject& object) : Value(QJsonValue(object)) {}
Value::Value(const QJsonArray& array) : Value(QJsonValue(array)) {}

std::optional<Value> Value::parse(const QByteArray& text, QString* error) {
    // Offsets and node indexes are 32-bit. Each node takes at least one byte of text, so this one
    // limit keeps both in range.
    if (text.size() >= std::numeric_limits<quint32>::max()) {
        if (error) *error = QStringLiteral("too long");
        return std::nullopt;
    }
    auto doc = std::make_shared<Document>();
    doc->text = text;
    TextParser parser(*doc);
    if (!parser.parse(error))
        return std::nullopt;
    return Value(std::move(doc), 0);
}

Value::Type Value::type() const {
    if (!m_doc)
        return Undefined;
    switch (m_doc->nodes[m_node].kind) {
    case Detail::KNull: return Null;
    case Detail::KFalse:
    case Detail::KTrue: return Bool;
    case Detail::KInteger:
    case Detail::KDouble: return Number;
    case Detail::KString: return String;
    case Detail::KArray: return Array;
    case Detail::KObject: return Object;
    }
    return Undefined;
}

QString Value::toString() const {
    if (!m_doc || m_doc->nodes[m_node].kind != Detail::KString)
        return QString();
    return stringOf(*m_doc, m_doc->nodes[m_node]);
}

// Only an integer node counts: 2.0 in a parsed text gives 0 here, though Reader::int64() accepts
// it as 2.
qint64 Value::toInteger() const {
    return m_doc && m_doc->nodes[m_node].kind == Detail::KInteger ? m_doc->nodes[m_node].integer : 0;
}

bool Value::toBool() const { return m_doc && m_doc->nodes[m_node].kind == Detail::KTrue; }

// Jumps to the node after the current element, past anything nested in it, which is the next
// element or the list's end.
Value::Iterator& Value::Iterator::operator++() {
    m_item.m_node = m_item.m_doc->nodes[m_item.m_node].end;
    return *this;
}

// The first element directly follows the list's node. An empty list ends at that same index, so
// the loop does not run; anything but a list gives two equal ends.
Value::Iterator Value::begin() const { return isArray() ? Iterator(*this, m_node + 1) : end(); }
Value::Iterator Value::end() const { return Iterator(isArray() ? m_doc->nodes[m_node].end : 0); }

Value::Members Value::members() const { return Members(*this); }

// Sets up a cursor before the first member. m_value starts on node 0, the root, which is never a
// member's value and so marks that next() has not yet moved. For anything but an object no
// document is set and next() returns false at once.
Value::Members::Members(const Value& object) {
    if (!object.isObject())
        return;
    m_value = Value(object.m_doc, 0);
    m_end = object.m_doc->nodes[object.m_node].end;
    m_key = object.m_node;  // next() steps past it
}

bool Value::Members::next() {
    if (!m_value.m_doc)
        return false;
    const std::vector<Node>& nodes = m_value.m_doc->nodes;
    // In {"a":[1,2],"b":3} the first call takes key 1 and value 2. The second jumps to that list's
    // end, key 5 with value 6. The third arrives at 7, the object's end, and stops.
    m_key = m_value.m_node ? nodes[m_value.m_node].end : m_key + 1;
    if (m_key >= m_end)
        return false;
    m_value.m_node = nodes[m_key].end;
    return true;
}

// The bytes as written, with escapes unread, viewed inside the document's text: the view must not
// outlive the document. Call it only after next() has returned true.
QByteArrayView Value::Members::key() const {
    const Node& k = m_value.m_doc->nodes[m_key];
    return QByteArrayView(m_value.m_doc->text.constData() + k.text.offset, k.text.size);
}

qsizetype Value::size() const {
    if (!m_doc)
        return 0;
    const Node& n = m_doc->nodes[m_node];
    // Members are counted as written, so {"a":1,"a":2} has size 2, although toJsonValue() keeps a
    // single "a".
    return n.kind == Detail::KArray || n.kind == Detail::KObject ? qsizetype(n.count) : 0;
}

namespace {
// Builds Qt's tree by recursion, moving from sibling to sibling through `end`. In an object the
// nodes alternate between key and value, so each round takes two steps.
QJsonValue jsonValueOf(const std::shared_ptr<const Document>& doc, quint32 node) {
    const Node& n = doc->nodes[node];
    switch (n.kind) {
    case Detail::KNull: return QJsonValue(QJsonValue::Null);
    case Detail::KFalse: return false;
    case Detail::KTrue: return true;
    case Detail::KInteger: return n.integer;
    case Detail::KDouble: return n.number;
    case Detail::KString: return stringOf(*doc, n);
    case Detail::KArray: {
        QJsonArray a;
        for (quint32 i = node + 1; i < n.end; i = doc->nodes[i].end)
            a.append(jsonValueOf(doc, i));
        return a;
    }
    case Detail::KObject: {
        QJsonObject o;
        for (quint32 i = node + 1; i < n.end;) {
            const QString key = stringOf(*doc, doc->nodes[i]);
            const quint32 value = doc->nodes[i].end;
            o.insert(key, jsonValueOf(doc, value));  // a later key replaces an earlier one
            i = doc->nodes[value].end;
        }
        return o;
    }
    }
    return QJsonValue();
}
}  // namespace

QJsonValue Value::toJsonValue() const { return m_doc ? jsonValueOf(m_doc, m_node) : QJsonValue(QJsonValue::Undefined); }

// ---- Reader

namespace {
// Whether a key is the field's name in the service's snake_case spelling:
// "avatar_url" for "avatarUrl".
bool isSnakeSpelling(const char* key, quint32 size, const char* field) {
    const char* end = key + size;
    for (const char* p = field; *p; ++p) {
        const char c = *p;
        if (c >= 'A' && c <= 'Z') {
            // The key is not zero-terminated, so what is left of it is measured before each read.
            // A capital uses up two bytes, an underscore and the small letter. The final
            // comparison with the end refuses leftovers, such as the s of "avatar_urls" for
            // "avatarUrl".
            if (end - key < 2 || key[0] != '_' || key[1] != char(c - 'A' + 'a'))
                return false;
            key += 2;
        } else {
            if (key == end || *key != c)
                return false;
            ++key;
        }
    }
    return key == end;
}

}  // namespace

// Walks the object once and notes for each key its tag, its bytes and its value's node, so that
// later lookups need not step through the nodes. A value that is not an object leaves the index
// empty, and every field then counts as missing.
Reader::Reader(Value object, KeyStyle style) : m_asIs(style == KeysAsIs), m_object(std::move(object)) {
    if (!m_object.isObject())
        return;
    const Document& doc = *m_object.m_doc;
    const Node& n = doc.nodes[m_object.m_node];
    m_keys.reserve(n.count);
    const auto add = [this](const char* name, quint32 size, quint32 value) {
        // The tag comes from the length and the first byte, so most keys are ruled out by one
        // comparison. An empty key has no first byte to read.
        m_keys.push_back({Field::tagOf(size, size ? name[0] : 0), value, name, size});
    };
    for (quint32 i = m_object.m_node + 1; i < n.end;) {
        const Node& key = doc.nodes[i];
        const quint32 value = key.end;
        if (key.escaped) {
            // The entry points into the decoded bytes, so they are kept in the reader. The list
            // may grow later: that moves the QByteArray handles, not the bytes they own.
            m_unescapedKeys.push_back(stringOf(doc, key).toUtf8());
            const QByteArray& k = m_unescapedKeys.constLast();
            add(k.constData(), quint32(k.size()), value);
        } else {
            add(doc.text.constData() + key.text.offset, key.text.size, value);
        }
        i = doc.nodes[value].end;
    }
}

qsizetype Reader::indexOf(const Field& field) const {
    const Key* keys = m_keys.constData();
    const qsizetype n = m_keys.size();
    if (field.length == 0)
        return -1;
    // Searched from the end: of a key given twice, the later one counts.
    if (!m_asIs) {
        // The snake_case spelling wins wherever it stands: {"avatar_url":2,"avatarUrl":1} gives 2
        // for "avatarUrl". A name without capitals is spelled the same both ways, so the second
        // search is skipped for it.
        for (qsizetype i = n - 1; i >= 0; --i)
            if (keys[i].tag == field.snakeTag && isSnakeSpelling(keys[i].name, keys[i].size, field.name))
                return i;
        // A key that is already camelCase reads as itself.
        if (field.capitals == 0)
            return -1;
    }
    for (qsizetype i = n - 1; i >= 0; --i)
        if (keys[i].tag == field.plainTag && std::memcmp(keys[i].name, field.name, field.length) == 0)
            return i;
    return -1;
}

quint32 Reader::nodeOf(const Field& field) const {
    const qsizetype i = indexOf(field);
    // 0 can mean "absent" because node 0 is the root and never the value of a member.
    return i < 0 ? 0 : m_keys[i].node;
}

// The first reason stays and later ones are dropped. The typed readers return a default after
// failing, so a caller can read all its fields in a row and still find the earliest problem.
void Reader::fail(const QString& why) {
    if (m_error.isEmpty())
        m_error = why;
}

Value Reader::find(const Field& key) const {
    const quint32 node = nodeOf(key);
    return node ? Value(m_object.m_doc, node) : Value();
}

// A member that is null counts as absent, while find() returns it as a null value.
bool Reader::has(const Field& key) const {
    const quint32 node = nodeOf(key);
    return node && m_object.m_doc->nodes[node].kind != Detail::KNull;
}

namespace {
// Each reads a value that is neither null nor absent.
std::optional<qint64> wholeOf(const Document&, const Node& n) {
    if (n.kind == Detail::KInteger)
        return n.integer;
    // Accepts a whole number written as a double, so 1e3 reads as 1000 and 2.5 as nothing.
    return n.kind == Detail::KDouble ? wholeOfDouble(n.number) : std::nullopt;
}
std::optional<QString> asString(const Document& doc, const Node& n) {
    return n.kind == Detail::KString ? std::optional<QString>(stringOf(doc, n)) : std::nullopt;
}
std::optional<double> asNumber(const Document&, const Node& n) {
    if (n.kind == Detail::KInteger)
        return double(n.integer);
    return n.kind == Detail::KDouble ? std::optional<double>(n.number) : std::nullopt;
}
std::optional<bool> asBool(const Document&, const Node& n) {
    if (n.kind == Detail::KTrue || n.kind == Detail::KFalse)
        return n.kind == Detail::KTrue;
    return std::nullopt;
}
std::optional<int> asInt32(const Document& doc, const Node& n) {
    std::optional<qint64> x = wholeOf(doc, n);
    // Checked before the cast, which would otherwise change the value: 2147483648 is refused.
    if (!x || *x < std::numeric_limits<int>::min() || *x > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(*x);
}
std::optional<QStringList> asStringList(const Document& doc, const Node& n) {
    if (n.kind != Detail::KArray)
        return std::nullopt;
    QStringList out;
    out.reserve(n.count);
    // The elements are found by address from `n`, so `n` must be the node inside doc.nodes, not a
    // copy. One element that is not a string, null included, refuses the whole list.
    for (const Node* item = &n + 1; item != doc.nodes.data() + n.end; item = doc.nodes.data() + item->end) {
        if (item->kind != Detail::KString)
            return std::nullopt;
        out << stringOf(doc, *item);
    }
    return out;
}
std::optional<QList<qint64>> asInt64List(const Document& doc, const Node& n) {
    if (n.kind != Detail::KArray)
        return std::nullopt;
    QList<qint64> out;
    out.reserve(n.count);
    for (const Node* item = &n + 1; item != doc.nodes.data() + n.end; item = doc.nodes.data() + item->end) {
        // [1, 2.0] gives 1 and 2; [1, 2.5] gives no list at all.
        std::optional<qint64> x = wholeOf(doc, *item);
        if (!x)
            return std::nullopt;
        out << *x;
    }
    return out;
}
}  // namespace

template <class T, class Get>
std::optional<T> Reader::optional(const Field& key, const char* type, Get get) {
    const quint32 node = nodeOf(key);
    if (!node)
        return std::nullopt;
    const Node& n = m_object.m_doc->nodes[node];
    if (n.kind == Detail::KNull)
        return std::nullopt;
    std::optional<T> r = get(*m_object.m_doc, n);
    if (!r)
        fail(QLatin1String(key.name) + QStringLiteral(": not ") + QLatin1String(type));
    return r;
}

template <class T, class Get>
T Reader::required(const Field& key, const char* type, Get get) {
    const quint32 node = nodeOf(key);
    const Node* n = node ? &m_object.m_doc->nodes[node] : nullptr;
    if (!n || n->kind == Detail::KNull) {
        fail(QStringLiteral("missing ") + QLatin1String(key.name));
        return T{};
    }
    std::optional<T> r = get(*m_object.m_doc, *n);
    if (!r) {
        fail(QLatin1String(key.name) + QStringLiteral(": not ") + QLatin1String(type));
        return T{};
    }
    return std::move(*r);
}

QString Reader::string(const Field& key) { return required<QString>(key, "a string", asString); }
std::optional<QString> Reader::optString(const Field& key) { return optional<QString>(key, "a string", asString); }
qint64 Reader::int64(const Field& key) { return required<qint64>(key, "a whole number", wholeOf); }
std::optional<qint64> Reader::optInt64(const Field& key) { return optional<qint64>(key, "a whole number", wholeOf); }
int Reader::int32(const Field& key) { return required<int>(key, "a 32-bit whole number", asInt32); }
std::optional<int> Reader::optInt32(const Field& key) { return optional<int>(key, "a 32-bit whole number", asInt32); }
double Reader::number(const Field& key) { return required<double>(key, "a number", asNumber); }
std::optional<double> Reader::optNumber(const Field& key) { return optional<double>(key, "a number", asNumber); }
bool Reader::boolean(const Field& key) { return required<bool>(key, "a boolean", asBool); }
std::optional<bool> Reader::optBool(const Field& key) { return optional<bool>(key, "a boolean", asBool); }
std::optional<QStringList> Reader::optStringList(const Field& key) { return optional<QStringList>(key, "a list of strings", asStringList); }
QStringList Reader::stringList(const Field& key) { return required<QStringList>(key, "a list of strings", asStringList); }
std::optional<QList<qint64>> Reader::optInt64List(const Field& key) { return optional<QList<qint64>>(key, "a list of whole numbers", asInt64List); }

// Returns an undefined value in all three cases: absent, null and of another type. Only the last
// one is noted as an error.
Value Reader::typed(const Field& key, Value::Type type, const char* typeName) {
    const Value v = find(key);
    if (v.isUndefined() || v.isNull())
        return Value();
    if (v.type() != type) {
        fail(QLatin1String(key.name) + QStringLiteral(": not ") + QLatin1String(typeName));
        return Value();
    }
    return v;
}

std::optional<QJsonObject> Reader::optObject(const Field& key) {
    const Value v = typed(key, Value::Object, "an object");
    return v.isObject() ? std::optional<QJsonObject>(v.toObject()) : std::nullopt;
}
bool Reader::required(const Field& key) {
    if (has(key))
        return true;
    fail(QStringLiteral("missing ") + QLatin1String(key.name));
    return false;
}

// required() reports a missing field and optObject() one of the wrong type, so one of them has
// noted the reason whenever the empty object stands for a failure. An object that is really empty
// gives the same result without an error.
QJsonObject Reader::object(const Field& key) { return required(key) ? optObject(key).value_or(QJsonObject()) : QJsonObject(); }
std::optional<QJsonArray> Reader::optArray(const Field& key) {
    const Value v = typed(key, Value::Array, "a list");
    return v.isArray() ? std::optional<QJsonArray>(v.toArray()) : std::nullopt;
}
QJsonArray Reader::array(const Field& key) { return required(key) ? optArray(key).value_or(QJsonArray()) : QJsonArray(); }

}  // namespace Json
