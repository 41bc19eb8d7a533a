pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Brelo.Calls
import Brelo.Platform
import Brelo.Style

// The slim capsule that stands for a minimised call: a click anywhere brings
// the call screen back. It has no call controls of its own.
AbstractButton {
    id: bar
    objectName: "minimizedCallBar"
    Accessible.name: qsTrId("call_untitled")

    readonly property int phase: CallService.phase
    readonly property bool showsClock: phase === CallService.Active && CallService.hasConnectedAt
    readonly property color accent: ThemeManager.accent
    property date now: new Date()

    implicitHeight: 44
    focusPolicy: Qt.NoFocus
    onClicked: CallService.isMinimized = false

    // Interface texts, looked up again when the language changes.

    function statusText() {
        if (showsClock)
            return CallText.clock(CallService.connectedAt, now)
        switch (phase) {
        case CallService.Outgoing: return qsTrId("call_calling")
        case CallService.Connecting: return qsTrId("call_connecting")
        }
        return ""
    }

    // The audio devices the call goes without, in short, or a microphone
    // that sends no sound.
    readonly property string deviceText: CallService.microphoneMissing && CallService.soundOutputMissing
                                         ? qsTrId("call_bar_no_audio_devices")
                                         : CallService.microphoneMissing ? qsTrId("call_bar_no_microphone")
                                         : CallService.soundOutputMissing ? qsTrId("call_bar_no_sound_output")
                                         : CallService.microphoneSilent ? qsTrId("call_bar_microphone_silent") : ""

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

    // The name, the missing devices and the status, laid out against one
    // another.
    component BarContent: Item {
        id: content
        property string deviceText
        property string statusText
        property bool showsClock
        BreloIcon {
            id: phoneIcon
            anchors.left: parent.left
            anchors.leftMargin: BreloTheme.space9
            anchors.verticalCenter: parent.verticalCenter
            symbol: "phone.fill"
            size: 16
            color: "white"
        }
        Text {
            objectName: "minimizedCallName"
            anchors.left: phoneIcon.right
            anchors.leftMargin: BreloTheme.space5
            anchors.right: devices.visible ? devices.left : status.left
            anchors.rightMargin: devices.visible || status.text.length > 0 ? 12 : 8
            anchors.verticalCenter: parent.verticalCenter
            text: L10n.language.length >= 0 ? CallText.displayName(CallService.peerName) : ""
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            color: "white"
            font.family: BreloTheme.uiFont
            font.pixelSize: BreloTheme.fontBody
            font.weight: Font.DemiBold
        }
        // The missing devices, a pill between the name and the status.
        Rectangle {
            id: devices
            objectName: "minimizedCallDevices"
            visible: content.deviceText.length > 0
            anchors.right: status.left
            anchors.rightMargin: status.text.length > 0 ? 10 : 0
            anchors.verticalCenter: parent.verticalCenter
            width: devicesRow.implicitWidth + 14
            height: 24
            radius: height / 2
            color: Qt.rgba(0, 0, 0, 0.22)
            Row {
                id: devicesRow
                anchors.centerIn: parent
                spacing: 5
                BreloIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    symbol: CallService.microphoneMissing || !CallService.soundOutputMissing ? "mic.slash.fill"
                                                                                           : "speaker.slash.fill"
                    size: 12
                    color: "white"
                }
                Text {
                    objectName: "minimizedCallDevicesText"
                    anchors.verticalCenter: parent.verticalCenter
                    text: content.deviceText
                    textFormat: Text.PlainText
                    color: "white"
                    font.family: BreloTheme.uiFont
                    font.pixelSize: BreloTheme.fontCaption
                    font.weight: Font.Medium
                }
            }
        }
        Text {
            id: status
            objectName: "minimizedCallStatus"
            anchors.right: parent.right
            anchors.rightMargin: BreloTheme.space9
            anchors.verticalCenter: parent.verticalCenter
            text: content.statusText
            textFormat: Text.PlainText
            color: "white"
            font.family: content.showsClock ? BreloTheme.monoFont : BreloTheme.uiFont
            font.pixelSize: BreloTheme.fontSubhead
            font.weight: Font.Medium
        }
    }

    contentItem: BarContent {
        deviceText: bar.deviceText
        statusText: bar.statusText()
        showsClock: bar.showsClock
    }
}
