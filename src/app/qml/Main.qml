import QtQuick
import Brelo
import Brelo.Style

// The application window. These sizes are what it wants; main() brings them
// within the screen it opens on before it shows the window.
Window {
    id: window
    objectName: "mainWindow"
    width: 960
    height: 720
    minimumWidth: 380
    minimumHeight: 560
    visible: false
    title: "Brelo"
    color: ThemeManager.background

    RootScene {
        anchors.fill: parent
    }
}
