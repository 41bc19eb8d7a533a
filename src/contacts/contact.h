#pragma once
#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

#include "session/users.h"

// One entry of the contact list: the user as last seen and the name the
// signed-in user gave them.
struct Contact {
    PublicUser user;
    std::optional<QString> customName;  // absent = none

    QString id() const { return user.id; }
    // The custom name trimmed when not empty, else the user's display name.
    QString displayName() const;
    bool operator==(const Contact&) const = default;
};

namespace ContactText {
// A name trimmed of white space and line breaks; an empty result is no name.
std::optional<QString> normalizedName(const std::optional<QString>& name);
// The address of an avatar variant ("<base>/80.jpg"); empty when the user has
// no avatar or the joined address is no valid URL.
QString avatarVariant(const std::optional<QString>& base, const QString& suffix);
}  // namespace ContactText

// The contact list as stored on this machine: a JSON array of
// {"user": {...camelCase user keys...}, "customName"?}. The older form, an
// array of bare user objects, is still read.
namespace ContactsDocument {
QByteArray encode(const QList<Contact>& contacts);

struct Decoded {
    QList<Contact> contacts;
    bool olderForm = false;  // read from the older form; should be written back
};
// Nothing when the bytes are neither form.
std::optional<Decoded> decode(const QByteArray& bytes);
}  // namespace ContactsDocument

// A change the user made to the list whose request has not been confirmed by
// the service (or that was made while a sync was running). Kept per account
// and laid over the service's list when a sync applies it.
struct ContactEdit {
    enum class Kind { Add, Rename, Remove };
    Kind kind = Kind::Add;
    qint64 seq = 0;                  // order of the edits; unique per account
    QString userId;
    std::optional<PublicUser> user;  // Add only
    std::optional<QString> name;     // Add and Rename: the trimmed name, absent = none

    QJsonObject toJson() const;
    static std::optional<ContactEdit> fromJson(const QJsonObject& object);
    bool operator==(const ContactEdit&) const = default;
};

namespace ContactEdits {
QByteArray encode(const QList<ContactEdit>& edits);
QList<ContactEdit> decode(const QByteArray& bytes);  // unreadable entries are skipped
// Applies edits in order on top of a list (the operations' own rules: an add
// of a present id changes nothing; a rename of an absent id changes nothing).
void apply(QList<Contact>& contacts, const QList<ContactEdit>& edits);
}  // namespace ContactEdits

// The sync's reconciliation of the local list with the service's answer.
namespace ContactMerge {
// The answer of GET "/api/contacts": an array of records with a string "id"
// and optional "username", "first_name", "last_name", "avatar_url",
// "custom_name" (null = absent). One bad element fails the whole answer.
// A repeated id keeps its first record.
std::optional<QList<Contact>> decodeAnswer(const QByteArray& bytes, QString* error = nullptr);

struct Result {
    QList<Contact> contacts;  // the list to apply
    QList<Contact> toPush;    // local contacts the service does not list, local order
};
// The service's list wins for every user it lists; local contacts it does
// not list stay at the front in local order (and are to be pushed); the
// edits are laid over the result. Linear in the sizes of the lists.
Result merge(const QList<Contact>& local, const QList<ContactEdit>& edits, const QList<Contact>& answer);
// The same from the answer's bytes; nothing when they do not decode.
std::optional<Result> merge(const QList<Contact>& local, const QList<ContactEdit>& edits, const QByteArray& answer,
                            QString* error = nullptr);
}  // namespace ContactMerge
