import QtQuick
import Brelo.Media
import Brelo.Style

// The content of a voice message bubble (210 × 44), drawn white on the
// bubble's own colour. Bound through its view model: configure() per
// message, reset() when the delegate is pooled.
Item {
    id: root
    property VoiceMessageViewModel viewModel: VoiceMessageViewModel {}
    implicitWidth: 210
    implicitHeight: 44

    Item {
        id: playButton
        objectName: "voicePlayButton"
        width: 34
        height: 34
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        opacity: root.viewModel.buttonEnabled ? 1 : 0.5
        BreloIcon {
            objectName: "voicePlaySymbol"
            anchors.centerIn: parent
            symbol: root.viewModel.playSymbol
            size: 22
            color: "white"
            visible: !root.viewModel.loading
        }
        MouseArea {
            anchors.fill: parent
            enabled: root.viewModel.buttonEnabled
            cursorShape: Qt.PointingHandCursor
            onClicked: root.viewModel.playTapped()
        }
    }
    MediaSpinner {
        anchors.centerIn: playButton
        running: root.viewModel.loading
    }
    Column {
        anchors.left: playButton.right
        anchors.leftMargin: BreloTheme.space5
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        spacing: 3
        Text {
            width: parent.width
            visible: root.viewModel.title.length > 0
            text: root.viewModel.title
            textFormat: Text.PlainText
            font.family: BreloTheme.uiFont
            font.pixelSize: BreloTheme.fontFootnote
            font.weight: Font.DemiBold
            color: "white"
            elide: Text.ElideRight
            maximumLineCount: 1
        }
        Item {
            width: parent.width
            height: 24
            WaveformView {
                objectName: "voiceWaveform"
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                height: 22
                levels: root.viewModel.levels
                progress: root.viewModel.progress
            }
            SeekArea {
                anchors.fill: parent
                viewModel: root.viewModel
            }
        }
        Text {
            objectName: "voiceDuration"
            width: parent.width
            elide: Text.ElideRight
            text: root.viewModel.durationText
            textFormat: Text.PlainText
            font.family: BreloTheme.uiFont
            font.pixelSize: BreloTheme.fontCaption2
            color: Qt.rgba(1, 1, 1, 0.7)
        }
    }
}
