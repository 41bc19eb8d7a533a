/*
 * Stores contacts and pending contact edits as JSON, and combines the local list with the list the
 * service answers. Stored contacts are read all or nothing in one of two layouts, while unreadable
 * stored edits are dropped one by one. A merge puts the contacts the answer lacks in front of the
 * answer's own records, then replays the edits over the result. The same replay function works on
 * any contact list, and custom names it sets are normalized on the way in.
 */
#include "contacts/contact.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QUrl>

// A custom name of only spaces normalizes to nothing, so the user's own display name is shown
// instead.
QString Contact::displayName() const {
    if (std::optional<QString> name = ContactText::normalizedName(customName))
        return *name;
    return user.displayName();
}

namespace ContactText {
std::optional<QString> normalizedName(const std::optional<QString>& name) {
    if (!name)
        return std::nullopt;
    QString trimmed = name->trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

// The suffix is appended to the text as it stands, after any query the address may have. The
// scheme check is needed because a relative address such as "a/7" is a valid URL by itself; it
// gives an empty string here.
QString avatarVariant(const std::optional<QString>& base, const QString& suffix) {
    if (!base || base->isEmpty())
        return {};
    const QString address = *base + suffix;
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty())
        return {};
    return address;
}
}  // namespace ContactText

// ---- the stored document

namespace ContactsDocument {
QByteArray encode(const QList<Contact>& contacts) {
    QJsonArray array;
    for (const Contact& c : contacts) {
        QJsonObject o{{QStringLiteral("user"), c.user.toJson()}};
        if (c.customName)
            o.insert(QStringLiteral("customName"), *c.customName);
        array.append(o);
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

namespace {
// One element that does not fit rejects the whole list, which lets the caller try the other layout
// instead of keeping half a list. A missing or null custom name is accepted as none; any other
// type that is not a string is a mismatch.
std::optional<QList<Contact>> decodeCurrent(const QJsonArray& array) {
    QList<Contact> out;
    out.reserve(array.size());
    for (const QJsonValue& v : array) {
        if (!v.isObject())
            return std::nullopt;
        const QJsonObject o = v.toObject();
        const QJsonValue userValue = o.value(QStringLiteral("user"));
        if (!userValue.isObject())
            return std::nullopt;
        std::optional<PublicUser> user = PublicUser::fromStoredJson(userValue);
        if (!user)
            return std::nullopt;
        Contact c{std::move(*user), std::nullopt};
        const QJsonValue name = o.value(QStringLiteral("customName"));
        if (name.isString())
            c.customName = name.toString();
        else if (!name.isUndefined() && !name.isNull())
            return std::nullopt;
        out.push_back(std::move(c));
    }
    return out;
}

// In this layout each element is the user object itself, with no "user" wrapper and no custom
// name.
std::optional<QList<Contact>> decodeOlder(const QJsonArray& array) {
    QList<Contact> out;
    out.reserve(array.size());
    for (const QJsonValue& v : array) {
        if (!v.isObject())
            return std::nullopt;
        std::optional<PublicUser> user = PublicUser::fromStoredJson(v);
        if (!user)
            return std::nullopt;
        out.push_back(Contact{std::move(*user), std::nullopt});
    }
    return out;
}
}  // namespace

std::optional<Decoded> decode(const QByteArray& bytes) {
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &err);
    if (err.error != QJsonParseError::NoError || !doc.isArray())
        return std::nullopt;
    const QJsonArray array = doc.array();
    // The current layout goes first, so an empty array, which fits both, is reported as current.
    // The flag is true only for a list read in the older layout.
    if (std::optional<QList<Contact>> current = decodeCurrent(array))
        return Decoded{std::move(*current), false};
    if (std::optional<QList<Contact>> older = decodeOlder(array))
        return Decoded{std::move(*older), true};
    return std::nullopt;
}
}  // namespace ContactsDocument

// ---- edits

namespace {
// These words are what the reader of stored edits compares against, so both must change together.
// A value outside the enum gives an empty word, which that reader rejects.
QString kindName(ContactEdit::Kind kind) {
    switch (kind) {
    case ContactEdit::Kind::Add: return QStringLiteral("add");
    case ContactEdit::Kind::Rename: return QStringLiteral("rename");
    case ContactEdit::Kind::Remove: return QStringLiteral("remove");
    }
    return {};
}

qsizetype indexOf(const QList<Contact>& contacts, const QString& userId) {
    for (qsizetype i = 0; i < contacts.size(); ++i)
        if (contacts.at(i).user.id == userId)
            return i;
    return -1;
}
}  // namespace

QJsonObject ContactEdit::toJson() const {
    // JSON numbers are doubles here, so a sequence number survives the round trip exactly up to
    // 2^53.
    QJsonObject o{{QStringLiteral("kind"), kindName(kind)},
                  {QStringLiteral("seq"), double(seq)},
                  {QStringLiteral("userId"), userId}};
    if (user)
        o.insert(QStringLiteral("user"), user->toJson());
    if (name)
        o.insert(QStringLiteral("name"), *name);
    return o;
}

std::optional<ContactEdit> ContactEdit::fromJson(const QJsonObject& o) {
    ContactEdit e;
    const QString kind = o.value(QStringLiteral("kind")).toString();
    if (kind == QLatin1String("add"))
        e.kind = Kind::Add;
    else if (kind == QLatin1String("rename"))
        e.kind = Kind::Rename;
    else if (kind == QLatin1String("remove"))
        e.kind = Kind::Remove;
    else
        return std::nullopt;
    if (!o.value(QStringLiteral("seq")).isDouble() || !o.value(QStringLiteral("userId")).isString())
        return std::nullopt;
    e.seq = qint64(o.value(QStringLiteral("seq")).toDouble());
    e.userId = o.value(QStringLiteral("userId")).toString();
    // A user that is not an object is treated as absent, but an object that cannot be decoded
    // rejects the edit.
    if (o.value(QStringLiteral("user")).isObject()) {
        e.user = PublicUser::fromStoredJson(o.value(QStringLiteral("user")));
        if (!e.user)
            return std::nullopt;
    }
    // Replaying an add looks for the user id in the list but inserts the user record. If the two
    // ids differed, the duplicate check would test the wrong contact.
    if (e.kind == Kind::Add && (!e.user || e.user->id != e.userId))
        return std::nullopt;
    if (o.value(QStringLiteral("name")).isString())
        e.name = o.value(QStringLiteral("name")).toString();
    return e;
}

namespace ContactEdits {
QByteArray encode(const QList<ContactEdit>& edits) {
    QJsonArray array;
    for (const ContactEdit& e : edits)
        array.append(e.toJson());
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

// Bytes that do not parse give an empty document and so an empty list. An element that is not an
// object becomes an empty object, has no known kind and is skipped without affecting the others.
QList<ContactEdit> decode(const QByteArray& bytes) {
    QList<ContactEdit> out;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    for (const QJsonValue& v : doc.array())
        if (std::optional<ContactEdit> e = ContactEdit::fromJson(v.toObject()))
            out.push_back(std::move(*e));
    return out;
}

// Edits run in list order; the sequence number is not consulted, so the caller must pass them in
// the order they should take effect. Adding X and then Y to [A] gives [Y, X, A].
void apply(QList<Contact>& contacts, const QList<ContactEdit>& edits) {
    for (const ContactEdit& e : edits) {
        switch (e.kind) {
        case ContactEdit::Kind::Add:
            // Adding a user who is already listed changes nothing, not even the custom name.
            if (e.user && indexOf(contacts, e.userId) < 0)
                contacts.prepend(Contact{*e.user, ContactText::normalizedName(e.name)});
            break;
        case ContactEdit::Kind::Rename:
            // An unset or blank name clears the custom name. A rename of a user who is not listed
            // is ignored.
            if (const qsizetype i = indexOf(contacts, e.userId); i >= 0)
                contacts[i].customName = ContactText::normalizedName(e.name);
            break;
        case ContactEdit::Kind::Remove:
            contacts.removeIf([&](const Contact& c) { return c.user.id == e.userId; });
            break;
        }
    }
}
}  // namespace ContactEdits

// ---- the sync's merge

namespace ContactMerge {
namespace {
// A missing or null value succeeds and leaves the output untouched, so callers pass a field that
// is still unset. Only a value of another type fails, with a message if the caller asked for one.
bool optionalString(const QJsonObject& o, QLatin1String key, std::optional<QString>& out, QString* error) {
    const QJsonValue v = o.value(key);
    if (v.isUndefined() || v.isNull())
        return true;
    if (!v.isString()) {
        if (error)
            *error = QStringLiteral("contacts: \"%1\" is not a string").arg(key);
        return false;
    }
    out = v.toString();
    return true;
}
}  // namespace

// Any malformed element fails the whole answer, since a shortened list would make the merge take
// the lost contacts for ones the service lacks. The error text is written only on failure, and the
// pointer may be null.
std::optional<QList<Contact>> decodeAnswer(const QByteArray& bytes, QString* error) {
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &err);
    if (err.error != QJsonParseError::NoError || !doc.isArray()) {
        if (error)
            *error = err.error != QJsonParseError::NoError ? QStringLiteral("contacts: ") + err.errorString()
                                                           : QStringLiteral("contacts: the answer is not a list");
        return std::nullopt;
    }
    const QJsonArray array = doc.array();
    QList<Contact> out;
    out.reserve(array.size());
    QSet<QString> seen;
    seen.reserve(array.size());
    for (const QJsonValue& v : array) {
        if (!v.isObject()) {
            if (error)
                *error = QStringLiteral("contacts: an element is not an object");
            return std::nullopt;
        }
        const QJsonObject o = v.toObject();
        const QJsonValue id = o.value(QLatin1String("id"));
        if (!id.isString()) {
            if (error)
                *error = QStringLiteral("contacts: an element has no \"id\"");
            return std::nullopt;
        }
        Contact c;
        c.user.id = id.toString();
        if (!optionalString(o, QLatin1String("username"), c.user.username, error) ||
            !optionalString(o, QLatin1String("first_name"), c.user.firstName, error) ||
            !optionalString(o, QLatin1String("last_name"), c.user.lastName, error) ||
            !optionalString(o, QLatin1String("avatar_url"), c.user.avatarUrl, error) ||
            !optionalString(o, QLatin1String("custom_name"), c.customName, error))
            return std::nullopt;
        // The first record of an id wins. A repeat is skipped only after its fields have been
        // checked, so a malformed repeat still fails the answer.
        if (seen.contains(c.user.id))
            continue;
        seen.insert(c.user.id);
        out.push_back(std::move(c));
    }
    return out;
}

// For a contact on both sides the answer's record is used. With local [A, B, A], answer [B, C] and
// an edit removing C, the second A is skipped, the list to push is [A], the combined list is [A,
// B, C], and the edit leaves [A, B].
Result merge(const QList<Contact>& local, const QList<ContactEdit>& edits, const QList<Contact>& answer) {
    QSet<QString> listed;
    listed.reserve(answer.size());
    for (const Contact& c : answer)
        listed.insert(c.user.id);
    Result r;
    QSet<QString> kept;
    for (const Contact& c : local) {
        if (listed.contains(c.user.id) || kept.contains(c.user.id))
            continue;
        kept.insert(c.user.id);
        r.toPush.push_back(c);
    }
    r.contacts.reserve(r.toPush.size() + answer.size());
    r.contacts.append(r.toPush);
    r.contacts.append(answer);
    // Replayed last, so that pending edits win over the answer's records. The push list is already
    // filled and is not changed by them.
    ContactEdits::apply(r.contacts, edits);
    return r;
}

std::optional<Result> merge(const QList<Contact>& local, const QList<ContactEdit>& edits, const QByteArray& answer,
                            QString* error) {
    std::optional<QList<Contact>> records = decodeAnswer(answer, error);
    // An unreadable answer gives no result at all, which keeps it apart from a valid empty list,
    // after which every local contact would be listed for pushing.
    if (!records)
        return std::nullopt;
    return merge(local, edits, *records);
}
}  // namespace ContactMerge
