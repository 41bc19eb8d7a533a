/*
 * Gives QML its contact store: the one handed to useStore if there is one, else the application's
 * shared store.
 */
#include "contacts/contactsqml.h"

#include <QQmlEngine>

#include "platform/platformqml.h"

void ContactsQml::useStore(ContactsStore* store) { PlatformQml::given<ContactsStore>() = store; }

ContactsStore* ContactsStoreForeign::create(QQmlEngine*, QJSEngine*) {
    ContactsStore* given = PlatformQml::given<ContactsStore>().data();
    return PlatformQml::keepOwned(given ? given : &ContactsStore::shared());
}
