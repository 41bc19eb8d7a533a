#include "contacts/contactsqml.h"

#include <QPointer>
#include <QQmlEngine>

namespace {
QPointer<ContactsStore>& chosenStore() {
    static QPointer<ContactsStore> store;
    return store;
}
}  // namespace

void ContactsQml::useStore(ContactsStore* store) { chosenStore() = store; }

ContactsStore* ContactsStoreForeign::create(QQmlEngine*, QJSEngine*) {
    ContactsStore* store = chosenStore() ? chosenStore().data() : &ContactsStore::shared();
    QQmlEngine::setObjectOwnership(store, QQmlEngine::CppOwnership);
    return store;
}
