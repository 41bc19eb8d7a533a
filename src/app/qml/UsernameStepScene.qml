import QtQuick
import Brelo.Session

// The root scene while the signed-in account still needs a user name: the
// sign-in screen at its user-name step over the particle backdrop.
Item {
    ParticleView { anchors.fill: parent }
    AuthView {
        objectName: "rootAuthView"
        anchors.fill: parent
        initialStep: AuthViewModel.Username
        isAddingAccount: false
    }
}
