import QtQuick
import QtQuick.Templates as T
import Brelo.Core

// The application window.
T.ApplicationWindow {
    id: window
    objectName: "mainWindow"
    width: 960
    height: 720
    minimumWidth: 380
    minimumHeight: 560
    visible: true
    title: "Brelo"
    color: ThemeManager.background

    RootScene {
        anchors.fill: parent
    }
}
