import QtQuick
import QtQuick.Templates as T
import Brelo.Style

// A labelled on/off switch row in the accent colour.
T.Switch {
    id: control
    implicitWidth: 360
    implicitHeight: 44
    padding: 0
    font.family: BreloTheme.uiFont
    font.pixelSize: BreloTheme.fontBody

    indicator: Rectangle {
        x: control.width - width - 14
        anchors.verticalCenter: parent.verticalCenter
        width: 44
        height: 26
        radius: 13
        color: control.checked ? ThemeManager.accent : Qt.rgba(1, 1, 1, 0.14)
        Behavior on color { ColorAnimation { duration: 150 } }
        Rectangle {
            x: control.checked ? parent.width - width - 3 : 3
            anchors.verticalCenter: parent.verticalCenter
            width: 20
            height: 20
            radius: 10
            color: "white"
            Behavior on x { NumberAnimation { duration: 150; easing.type: Easing.OutCubic } }
        }
    }
    contentItem: Text {
        leftPadding: BreloTheme.space7
        rightPadding: 70
        text: control.text
        textFormat: Text.PlainText
        font: control.font
        color: BreloTheme.text
        elide: Text.ElideRight
        verticalAlignment: Text.AlignVCenter
    }
    HoverHandler { cursorShape: Qt.PointingHandCursor }
    // Inside the row: rows sit edge to edge in their card.
    BreloFocusRing { margin: -2; radius: 10 }
}
