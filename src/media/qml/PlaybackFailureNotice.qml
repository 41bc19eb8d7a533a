import QtQuick
import Brelo.Media
import Brelo.Style

// Says that a track could not be played where no screen on view says it
// itself: a pill the shell lays at the top of the window, in the place of
// the now-playing bar that went. It stays a few seconds (the model clears
// it); a click takes it away at once.
Rectangle {
    id: notice
    objectName: "playbackFailureNotice"
    readonly property string text: AudioBarModel.failureNotice
    readonly property bool shown: text.length > 0
    // The last text, kept while the notice fades out.
    property string shownText
    onTextChanged: if (text.length > 0) shownText = text
    // As wide as its text, within the window.
    readonly property real maxWidth: parent ? parent.width - 32 : 480
    width: Math.min(icon.width + row.spacing + label.implicitWidth + 32, maxWidth)
    height: Math.max(36, label.height + 16)
    radius: height / 2
    // Opaque, lighter than the lists it lies over.
    color: Qt.rgba(0.18, 0.18, 0.2, 1)
    border.width: 1
    border.color: Qt.rgba(1, 1, 1, 0.16)
    opacity: shown ? 1 : 0
    visible: opacity > 0
    Behavior on opacity { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }
    Accessible.role: Accessible.AlertMessage
    Accessible.name: text

    Row {
        id: row
        anchors.centerIn: parent
        spacing: BreloTheme.space4
        BreloIcon {
            id: icon
            anchors.verticalCenter: parent.verticalCenter
            symbol: "exclamationmark.circle"
            size: 16
            color: BreloTheme.destructive
        }
        Text {
            id: label
            objectName: "playbackFailureText"
            anchors.verticalCenter: parent.verticalCenter
            width: notice.width - 32 - icon.width - row.spacing
            text: notice.shownText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: BreloTheme.text
            font.family: BreloTheme.uiFont
            font.pixelSize: BreloTheme.fontFootnote
            font.weight: Font.Medium
        }
    }
    TapHandler {
        enabled: notice.shown
        onTapped: AudioBarModel.dismissFailureNotice()
    }
    HoverHandler { cursorShape: Qt.PointingHandCursor }
}
