import QtQuick
import QtQuick.Templates as T
import Brelo.Session
import Brelo.Style

// The sign-in of a further account: the theme background, the particle
// backdrop and the sign-in screen in add-account mode. However the sheet
// closes, add-account mode ends with it.
BreloSheet {
    id: sheet
    // Sized and centred over the whole window, whoever loads the sheet.
    parent: T.Overlay.overlay
    width: Math.min(parent ? parent.width - 48 : 480, 520)
    height: Math.min(parent ? parent.height - 48 : 720, 760)

    onAboutToShow: loader.active = true
    onClosed: {
        if (loader.item)
            (loader.item as AuthView).viewModel.disappear()
        loader.active = false
    }

    // The sheet reaches the loader inside its content, so the content is built
    // with the sheet rather than deferred.
    contentItem: Item { // qmllint disable deferred-property-id
        clip: true
        ParticleView {
            anchors.fill: parent
            visible: loader.active
        }
        Loader {
            id: loader
            anchors.fill: parent
            active: false
            sourceComponent: AuthView {
                objectName: "addAccountAuthView"
                initialStep: AuthViewModel.Email
                isAddingAccount: true
            }
            onLoaded: (item as AuthView).dismissRequested.connect(sheet.close)
        }
    }
}
