import QtQuick
import Brelo.Session

// The root scene while nobody is signed in: the sign-in screen at its e-mail
// step over the theme background, without the particle backdrop.
AuthView {
    objectName: "rootAuthView"
    initialStep: AuthViewModel.Email
    isAddingAccount: false
}
