import QtQuick
import Brelo
import Brelo.Media
import Brelo.Style

// An account's round picture, or its initial on an accent-tinted circle
// until (or unless) the picture is there.
Item {
    id: avatar
    property string imageUrl
    property string initial
    property real size: 36
    width: size
    height: size

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: Qt.rgba(ThemeManager.accent.r, ThemeManager.accent.g, ThemeManager.accent.b, 0.2)
        visible: !picture.ready
        Text {
            anchors.centerIn: parent
            text: avatar.initial
            textFormat: Text.PlainText
            font.family: BreloTheme.uiFont
            font.pixelSize: BreloTheme.fontBody
            font.weight: Font.Bold
            color: ThemeManager.accent
        }
    }
    CircleImage {
        id: picture
        anchors.fill: parent
        source: avatar.imageUrl
    }
}
