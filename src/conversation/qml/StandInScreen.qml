import QtQuick
import Brelo.Style

// A titled placeholder for a screen that another part of the application brings.
Rectangle {
    property string title
    color: ThemeManager.background
    Text {
        anchors.centerIn: parent
        text: parent.title
        textFormat: Text.PlainText
        color: BreloTheme.textSecondary
        font.family: BreloTheme.uiFont
        font.pixelSize: BreloTheme.fontBody
    }
}
