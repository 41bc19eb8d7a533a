import QtQuick
import QtQuick.Layouts
import Brelo.Media
import Brelo.Style

// The compact player strip: previous, play or pause, next, title and artist,
// speed, mute, queue and close, with a thin progress line along the bottom.
// It shows the now-playing model; its controls act on the voice player.
Item {
    id: bar
    property var model: AudioBarModel
    property bool showQueue: false
    implicitHeight: row.implicitHeight + 16 + 2

    // The bar lies over a list: it takes every click over its area.
    Rectangle {
        anchors.fill: parent
        color: ThemeManager.background
        BreloPointerShield {}
    }

    RowLayout {
        id: row
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.leftMargin: BreloTheme.space7
        anchors.rightMargin: BreloTheme.space7
        anchors.topMargin: BreloTheme.space4
        spacing: BreloTheme.space6

        BarIconButton {
            objectName: "barPrevious"
            symbol: "backward.end.fill"
            size: 16
            enabled: bar.model.canPrev
            tooltip: qsTrId("now_playing_previous")
            onClicked: VoicePlayer.playPrevious()
        }
        BarIconButton {
            objectName: "barPlayPause"
            symbol: bar.model.playing ? "pause.fill" : "play.fill"
            size: 22
            tooltip: qsTrId(bar.model.playing ? "now_playing_pause" : "now_playing_play")
            onClicked: bar.model.togglePlayback()
        }
        BarIconButton {
            objectName: "barNext"
            symbol: "forward.end.fill"
            size: 16
            enabled: bar.model.canNext
            tooltip: qsTrId("now_playing_next")
            onClicked: VoicePlayer.playNext()
        }
        Column {
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            Layout.leftMargin: BreloTheme.space2
            Layout.rightMargin: BreloTheme.space3
            spacing: 1
            Text {
                objectName: "barTitle"
                width: parent.width
                text: bar.model.title.length > 0 ? bar.model.title : " "
                textFormat: Text.PlainText
                font.family: BreloTheme.uiFont
                font.pixelSize: BreloTheme.fontBody
                font.weight: Font.DemiBold
                color: BreloTheme.text
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            Text {
                objectName: "barArtist"
                width: parent.width
                visible: bar.model.artist.length > 0
                text: bar.model.artist
                textFormat: Text.PlainText
                font.family: BreloTheme.uiFont
                font.pixelSize: BreloTheme.fontCaption
                color: Qt.rgba(ThemeManager.accent.r, ThemeManager.accent.g, ThemeManager.accent.b, 0.9)
                elide: Text.ElideRight
                maximumLineCount: 1
            }
        }
        Rectangle {
            objectName: "barSpeed"
            implicitWidth: speedText.implicitWidth + 16
            implicitHeight: speedText.implicitHeight + 8
            radius: 7
            color: "transparent"
            border.width: 1.5
            border.color: Qt.rgba(ThemeManager.accent.r, ThemeManager.accent.g, ThemeManager.accent.b, 0.7)
            Text {
                id: speedText
                anchors.centerIn: parent
                text: bar.model.speedText
                textFormat: Text.PlainText
                font.family: BreloTheme.uiFont
                font.pixelSize: BreloTheme.fontFootnote
                font.weight: Font.DemiBold
                color: ThemeManager.accent
            }
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: VoicePlayer.cycleRate()
            }
        }
        BarIconButton {
            objectName: "barMute"
            symbol: bar.model.muted ? "speaker.slash.fill" : "speaker.wave.2.fill"
            tooltip: qsTrId(bar.model.muted ? "now_playing_unmute" : "now_playing_mute")
            onClicked: VoicePlayer.toggleMute()
        }
        BarIconButton {
            objectName: "barQueue"
            symbol: "list.bullet"
            enabled: bar.model.queueCount >= 2
            tooltip: qsTrId("now_playing_queue")
            onClicked: bar.showQueue = true
        }
        BarIconButton {
            objectName: "barClose"
            symbol: "xmark.circle"
            size: 21
            tooltip: qsTrId("now_playing_close")
            onClicked: bar.model.close()
        }
    }

    Item {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 2
        Rectangle {
            anchors.fill: parent
            color: Qt.rgba(ThemeManager.accent.r, ThemeManager.accent.g, ThemeManager.accent.b, 0.2)
        }
        Rectangle {
            objectName: "barProgressFill"
            width: parent.width * Math.max(0, Math.min(1, bar.model.progress))
            height: parent.height
            color: ThemeManager.accent
        }
    }

    PlaybackQueueView {
        id: queueSheet
        model: bar.model
        parent: bar.Window.window ? bar.Window.window.contentItem : bar
        visible: bar.showQueue
        onClosed: bar.showQueue = false
    }
}
