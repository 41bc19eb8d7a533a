import QtQuick
import QtQuick.Controls
import Brelo.Conversation
import Brelo.Style

// In place of the input bar while a voice note records: discard, a red dot,
// the running time, "recording" and send.
Item {
    id: bar
    objectName: "recordingBar"
    required property ConversationAttachments attachments
    property color accent: ThemeManager.accent
    readonly property color red: Qt.rgba(1.0, 0.23, 0.19, 1)
    implicitHeight: 56
    // Where the keys go when the bar comes while they are in the composer.
    readonly property Item keysTarget: sendButton

    Row {
        anchors.left: parent.left
        anchors.leftMargin: BreloTheme.space6
        anchors.verticalCenter: parent.verticalCenter
        spacing: BreloTheme.space5
        AbstractButton {
            objectName: "discardRecording"
            width: 32
            height: 32
            anchors.verticalCenter: parent.verticalCenter
            contentItem: Item { BreloIcon { anchors.centerIn: parent; symbol: "trash"; size: 20; color: bar.red } }
            background: Item {}
            onClicked: bar.attachments.discardRecording()
            Accessible.name: qsTrId("delete")
            HoverHandler { cursorShape: Qt.PointingHandCursor }
            BreloFocusRing {}
        }
        Rectangle {
            width: 9
            height: 9
            radius: 4.5
            color: bar.red
            opacity: 0.9
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            objectName: "recordingTime"
            anchors.verticalCenter: parent.verticalCenter
            text: bar.attachments.recordingTime
            textFormat: Text.PlainText
            color: BreloTheme.text
            font.family: BreloTheme.monoFont
            font.pixelSize: BreloTheme.fontCallout
            font.weight: Font.Medium
        }
    }
    Row {
        anchors.right: parent.right
        anchors.rightMargin: BreloTheme.space8
        anchors.verticalCenter: parent.verticalCenter
        spacing: BreloTheme.space7
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: qsTrId("recording")
            textFormat: Text.PlainText
            color: BreloTheme.textSecondary
            font.family: BreloTheme.uiFont
            font.pixelSize: BreloTheme.fontFootnote
        }
        AbstractButton {
            id: sendButton
            objectName: "sendRecording"
            width: 32
            height: 32
            anchors.verticalCenter: parent.verticalCenter
            contentItem: Item { BreloIcon { anchors.centerIn: parent; symbol: "arrow.up.circle.fill"; size: 32; color: bar.accent } }
            background: Item {}
            onClicked: bar.attachments.sendRecording()
            Accessible.name: qsTrId("send")
            HoverHandler { cursorShape: Qt.PointingHandCursor }
            BreloFocusRing {}
        }
    }
}
