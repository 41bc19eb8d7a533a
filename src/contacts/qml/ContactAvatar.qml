import QtQuick
import Brelo.Media
import Brelo.Style

// A round avatar: the picture at `source` once it has loaded, else the
// letter placeholder (a filled circle with the initial in the accent colour).
Item {
    id: root
    property string source
    property string initial
    property real size: 44
    property color fill: BreloTheme.surfaceElevated
    property real letterSize: 18
    property int letterWeight: Font.DemiBold

    implicitWidth: size
    implicitHeight: size
    width: size
    height: size

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: root.fill
        visible: !picture.ready
        Text {
            anchors.centerIn: parent
            text: root.initial
            textFormat: Text.PlainText
            color: ThemeManager.accent
            font.family: BreloTheme.uiFont
            font.pixelSize: root.letterSize
            font.weight: root.letterWeight
        }
    }
    CircleImage {
        id: picture
        anchors.fill: parent
        source: root.source
    }
}
