import QtQuick
import QtQuick.Controls
import Brelo.Core
import Brelo.Style

// The slim capsule that stands for a minimised call: a click anywhere brings
// the call screen back. It has no call controls of its own.
AbstractButton {
    id: bar
    objectName: "minimizedCallBar"

    readonly property int phase: CallService.phase
    readonly property bool showsClock: phase === CallService.Active && CallService.hasConnectedAt
    readonly property color accent: ThemeManager.accent
    property date now: new Date()

    implicitHeight: 44
    focusPolicy: Qt.NoFocus
    onClicked: CallService.isMinimized = false

    function statusText() {
        if (showsClock)
            return CallText.clock(CallService.connectedAt, now)
        switch (phase) {
        case CallService.Outgoing: return "Вызов…"
        case CallService.Connecting: return "Соединение…"
        }
        return ""
    }

    Timer {
        interval: 1000
        repeat: true
        triggeredOnStart: true
        running: bar.showsClock
        onTriggered: bar.now = new Date()
    }

    background: Item {
        // A soft shadow in the accent colour, 4 px down.
        Repeater {
            model: 4
            Rectangle {
                required property int index
                x: -(index + 1) * 2
                y: 4 - (index + 1) * 2
                width: parent.width + (index + 1) * 4
                height: parent.height + (index + 1) * 4
                radius: height / 2
                color: Qt.rgba(bar.accent.r, bar.accent.g, bar.accent.b, 0.45 / (index + 3))
            }
        }
        Rectangle {
            anchors.fill: parent
            radius: height / 2
            color: bar.accent
            opacity: bar.down ? 0.85 : 1
        }
    }

    contentItem: Item {
        BreloIcon {
            id: phoneIcon
            anchors.left: parent.left
            anchors.leftMargin: 18
            anchors.verticalCenter: parent.verticalCenter
            symbol: "phone.fill"
            size: 16
            color: "white"
        }
        Text {
            objectName: "minimizedCallName"
            anchors.left: phoneIcon.right
            anchors.leftMargin: 10
            anchors.right: status.left
            anchors.rightMargin: status.text.length > 0 ? 18 : 8
            anchors.verticalCenter: parent.verticalCenter
            text: CallText.displayName(CallService.peerName)
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            color: "white"
            font.family: BreloTheme.uiFont
            font.pixelSize: 15
            font.weight: Font.DemiBold
        }
        Text {
            id: status
            objectName: "minimizedCallStatus"
            anchors.right: parent.right
            anchors.rightMargin: 18
            anchors.verticalCenter: parent.verticalCenter
            text: bar.statusText()
            textFormat: Text.PlainText
            color: "white"
            font.family: bar.showsClock ? BreloTheme.monoFont : BreloTheme.uiFont
            font.pixelSize: 14
            font.weight: Font.Medium
        }
    }
}
