#include "contacts/contactsqml.h"

#include <QPointer>
#include <QQmlEngine>
#include <QtQml/qqml.h>

#include "contacts/contactsstore.h"
#include "contacts/contactsviewmodels.h"
#include "contacts/groupmembersviewmodel.h"
#include "contacts/usersearch.h"

namespace ContactsQml {
namespace {
QPointer<ContactsStore>& chosenStore() {
    static QPointer<ContactsStore> store;
    return store;
}
}  // namespace

void useStore(ContactsStore* store) { chosenStore() = store; }

void registerTypes() {
    const char* uri = "Brelo.Core";
    qmlRegisterSingletonType<ContactsStore>(uri, 1, 0, "ContactsStore", [](QQmlEngine*, QJSEngine*) -> QObject* {
        ContactsStore* store = chosenStore() ? chosenStore().data() : &ContactsStore::shared();
        QQmlEngine::setObjectOwnership(store, QQmlEngine::CppOwnership);
        return store;
    });
    qmlRegisterType<ContactsViewModel>(uri, 1, 0, "ContactsViewModel");
    qmlRegisterType<AddContactViewModel>(uri, 1, 0, "AddContactViewModel");
    qmlRegisterType<NewChatViewModel>(uri, 1, 0, "NewChatViewModel");
    qmlRegisterType<GroupMembersViewModel>(uri, 1, 0, "GroupMembersViewModel");
    const QString owned = QStringLiteral("Made by its screen's view model");
    qmlRegisterUncreatableType<AddGroupMemberViewModel>(uri, 1, 0, "AddGroupMemberViewModel", owned);
    qmlRegisterUncreatableType<UserSearch>(uri, 1, 0, "UserSearch", owned);
    qmlRegisterUncreatableType<UserListModel>(uri, 1, 0, "UserListModel", owned);
    qmlRegisterUncreatableType<ContactListModel>(uri, 1, 0, "ContactListModel", owned);
    qmlRegisterUncreatableType<MemberListModel>(uri, 1, 0, "MemberListModel", owned);
}
}  // namespace ContactsQml
