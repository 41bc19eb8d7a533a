#pragma once
#include <QQmlEngine>
#include <QtQml/qqmlregistration.h>

#include "contacts/contactsstore.h"

// The contact store as the singleton "ContactsStore" of the QML module
// "Brelo.Contacts"; the view models of its screens and sheets carry their
// QML declarations in their own headers.
namespace ContactsQml {
// The store QML is given (tests); the application's own store when none is
// set before an engine first asks for it.
void useStore(ContactsStore* store);
}  // namespace ContactsQml

struct ContactsStoreForeign {
    Q_GADGET
    QML_FOREIGN(ContactsStore)
    QML_NAMED_ELEMENT(ContactsStore)
    QML_SINGLETON
public:
    static ContactsStore* create(QQmlEngine*, QJSEngine*);
};
