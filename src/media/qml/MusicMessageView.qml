import QtQuick
import Brelo.Media
import Brelo.Style

// The content of a music attachment bubble: a 48-point tile with the cover
// art (or a music note) and the play state, the title, the artist, a thin
// seek bar and "elapsed / total". White on the bubble's own colour.
Item {
    id: root
    property MusicMessageViewModel viewModel: MusicMessageViewModel {}
    implicitWidth: 240
    implicitHeight: 56

    Rectangle {
        id: tile
        objectName: "musicTile"
        width: 48
        height: 48
        radius: 10
        clip: true
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        color: Qt.rgba(1, 1, 1, 0.18)
        ArtworkImage {
            objectName: "musicArtwork"
            anchors.fill: parent
            visible: root.viewModel.hasArtwork
            address: root.viewModel.hasArtwork ? root.viewModel.urlString : ""
        }
        Rectangle {
            anchors.fill: parent
            visible: root.viewModel.hasArtwork
            color: Qt.rgba(0, 0, 0, 0.22)
        }
        BreloIcon {
            objectName: "musicSymbol"
            anchors.centerIn: parent
            symbol: root.viewModel.symbol
            size: root.viewModel.symbolSize
            color: "white"
            visible: !root.viewModel.loading
        }
        MediaSpinner {
            anchors.centerIn: parent
            running: root.viewModel.loading
        }
        MouseArea {
            anchors.fill: parent
            enabled: root.viewModel.urlString.length > 0 && !root.viewModel.unavailable
            cursorShape: Qt.PointingHandCursor
            onClicked: root.viewModel.playTapped()
        }
    }
    Column {
        anchors.left: tile.right
        anchors.leftMargin: BreloTheme.space5
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        spacing: BreloTheme.space1
        Text {
            objectName: "musicTitle"
            width: parent.width
            text: root.viewModel.title
            textFormat: Text.PlainText
            font.family: BreloTheme.uiFont
            font.pixelSize: BreloTheme.fontSubhead
            font.weight: Font.DemiBold
            color: "white"
            elide: Text.ElideRight
            maximumLineCount: 1
        }
        Text {
            objectName: "musicArtist"
            width: parent.width
            visible: root.viewModel.artist.length > 0
            text: root.viewModel.artist
            textFormat: Text.PlainText
            font.family: BreloTheme.uiFont
            font.pixelSize: BreloTheme.fontCaption
            color: Qt.rgba(1, 1, 1, 0.7)
            elide: Text.ElideRight
            maximumLineCount: 1
        }
        Row {
            width: parent.width
            spacing: BreloTheme.space4
            Item {
                width: parent.width - durationLabel.width - parent.spacing
                height: 20
                Rectangle {
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    height: 3
                    radius: 1
                    clip: true
                    color: Qt.rgba(1, 1, 1, 0.3)
                    Rectangle {
                        objectName: "musicProgressFill"
                        width: parent.width * Math.max(0, Math.min(1, root.viewModel.progress))
                        height: parent.height
                        color: "white"
                    }
                }
                SeekArea {
                    anchors.fill: parent
                    viewModel: root.viewModel
                }
            }
            Text {
                id: durationLabel
                objectName: "musicDuration"
                anchors.verticalCenter: parent.verticalCenter
                // A file that cannot be played says so here, within a share of the row.
                width: Math.min(implicitWidth, parent.width * 0.6)
                elide: Text.ElideRight
                text: root.viewModel.durationText
                textFormat: Text.PlainText
                font.family: BreloTheme.uiFont
                font.pixelSize: BreloTheme.fontCaption2
                color: Qt.rgba(1, 1, 1, 0.7)
            }
        }
    }
}
