import QtQuick
import Brelo.Media
import Brelo.Style

// A round picture over its placeholder: the accent-tinted circle with an
// initial, shown until the picture is there (and whenever there is none).
Item {
    id: avatar
    property url source
    property string initial
    property real tintOpacity: 0.2
    property real letterSize: 40
    implicitWidth: 100
    implicitHeight: 100

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: Qt.rgba(ThemeManager.accent.r, ThemeManager.accent.g, ThemeManager.accent.b, avatar.tintOpacity)
        visible: !picture.ready
        Text {
            objectName: "avatarInitial"
            anchors.centerIn: parent
            text: avatar.initial
            textFormat: Text.PlainText
            color: ThemeManager.accent
            font.family: BreloTheme.uiFont
            font.pixelSize: avatar.letterSize
            font.weight: Font.Bold
        }
    }
    CircleImage {
        id: picture
        anchors.fill: parent
        source: avatar.source
        visible: String(avatar.source).length > 0
    }
}
