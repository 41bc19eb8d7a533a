/*
 * Makes the profile view models creatable from QML under one module, so it has to run before QML
 * that imports them is loaded.
 */
#include "profiles/profilesqml.h"

#include <QtQml/qqml.h>

#include "profiles/editprofileviewmodel.h"
#include "profiles/profileviewmodel.h"
#include "profiles/userprofileviewmodel.h"

namespace ProfilesQml {
void registerTypes() {
    const char* uri = "Brelo.Core";
    qmlRegisterType<ProfileViewModel>(uri, 1, 0, "ProfileViewModel");
    qmlRegisterType<EditProfileViewModel>(uri, 1, 0, "EditProfileViewModel");
    qmlRegisterType<UserProfileViewModel>(uri, 1, 0, "UserProfileViewModel");
    // Listed so QML knows its type; the instances belong to UserProfileViewModel.
    qmlRegisterUncreatableType<SharedItemsModel>(uri, 1, 0, "SharedItemsModel",
                                                 QStringLiteral("Made by the profile's view model"));
}
}  // namespace ProfilesQml
