import QtQuick
import Brelo.Style

// What stands in a picture's place when it could not be had: a still mark
// and "Unavailable", as the file and audio bubbles say it; when another try
// may load it, a round arrow and "Retry" below (the picture takes the tap).
Item {
    id: root
    property bool retryable: false
    property color color: Qt.rgba(1, 1, 1, 0.8)
    // The colour of "Retry".
    property color actionColor: "white"
    property real iconSize: 22

    Accessible.role: retryable ? Accessible.Button : Accessible.StaticText
    Accessible.name: retryable ? qsTrId("retry") : qsTrId("media_unavailable")

    Column {
        anchors.centerIn: parent
        width: parent.width - 2 * BreloTheme.space2
        spacing: BreloTheme.space2
        BreloIcon {
            objectName: "pictureUnavailableIcon"
            anchors.horizontalCenter: parent.horizontalCenter
            symbol: root.retryable ? "arrow.clockwise" : "exclamationmark.circle"
            size: root.iconSize
            color: root.color
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: qsTrId("media_unavailable")
            textFormat: Text.PlainText
            color: root.color
            font.family: BreloTheme.uiFont
            font.pixelSize: BreloTheme.fontCaption
            elide: Text.ElideRight
            maximumLineCount: 1
        }
        Text {
            objectName: "pictureRetryLabel"
            visible: root.retryable
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: qsTrId("retry")
            textFormat: Text.PlainText
            color: root.actionColor
            font.family: BreloTheme.uiFont
            font.pixelSize: BreloTheme.fontCaption
            font.weight: Font.DemiBold
            elide: Text.ElideRight
            maximumLineCount: 1
        }
    }
}
