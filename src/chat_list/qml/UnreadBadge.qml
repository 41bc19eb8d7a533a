import QtQuick
import Brelo.Style

// The unread count on an accent capsule. Hidden, it lays no text out.
Rectangle {
    property int count: 0
    width: Math.max(height, label.implicitWidth + 12)
    height: label.implicitHeight + 4
    radius: height / 2
    color: ThemeManager.accent
    Text {
        id: label
        anchors.centerIn: parent
        text: parent.visible ? parent.count : ""
        textFormat: Text.PlainText
        color: "white"
        font.family: BreloTheme.uiFont
        font.pixelSize: BreloTheme.fontCaption
        font.weight: Font.Bold
    }
}
