#pragma once
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

// Tells that custom names (or who is a contact) may have changed, so that
// titles built from them (the chat list, a conversation's header) are drawn
// again.
class ContactNamesNotifier : public QObject {
    Q_OBJECT
signals:
    void changed();
};

// The custom names the user gave to contacts, as the records need them.
// The contact store installs itself as the provider; until then (and in
// tests that install none) no user id has a custom name.
class ContactNames {
public:
    using Provider = std::function<std::optional<QString>(const QString& userId)>;

    // Replaces the provider; an empty function removes it.
    static void setProvider(Provider provider);

    // The custom name of the contact with that user id, trimmed of white space
    // and line breaks at both ends; absent when the id is not a contact, the
    // contact has no custom name or the name is blank.
    static std::optional<QString> customName(const QString& userId);

    // Whether a user id is one of the contacts; the contact store installs
    // the answer beside the names (none installed: nobody is).
    using Membership = std::function<bool(const QString& userId)>;
    static void setMembership(Membership membership);
    static bool isContact(const QString& userId);

    // The one notifier of name and membership changes, and the provider's
    // way to use it.
    static ContactNamesNotifier* notifier();
    static void notifyChanged();
};
