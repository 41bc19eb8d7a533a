pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Brelo.Media
import Brelo.Style

// The playback queue as a sheet: one row per queue entry, the current one
// marked; a click starts the entry and closes the sheet. Escape closes it.
// The sheet rests at two heights: "medium" (half the window, where it opens)
// and "large" (the window's height less a margin). Dragging the grabber up or
// down moves between them, a click on it switches, and dragging down from
// the medium height closes the sheet.
BreloSheet {
    id: sheet
    property var model: AudioBarModel
    property string detent: "medium"
    readonly property real windowHeight: parent ? parent.height : 560
    readonly property real mediumHeight: Math.max(200, Math.round(windowHeight / 2))
    readonly property real largeHeight: Math.max(mediumHeight, windowHeight - 48)
    width: Math.min(440, (parent ? parent.width : 440) - 32)
    height: detent === "large" ? largeHeight : mediumHeight
    Behavior on height { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }
    onAboutToShow: detent = "medium"

    // One queue entry; `playing` marks the current one as playing or paused.
    component QueueRow: Item {
        id: rowItem
        required property int index
        required property string title
        required property string artist
        required property bool current
        property bool playing
        signal activated()
        width: ListView.view.width
        height: 52
        readonly property color tint: current ? ThemeManager.accent : BreloTheme.text
        Row {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.leftMargin: BreloTheme.space9
            anchors.rightMargin: BreloTheme.space9
            anchors.verticalCenter: parent.verticalCenter
            spacing: BreloTheme.space6
            Item {
                width: 22
                height: 22
                anchors.verticalCenter: parent.verticalCenter
                BreloIcon {
                    anchors.centerIn: parent
                    size: 15
                    symbol: !rowItem.current ? "music.note"
                            : rowItem.playing ? "speaker.wave.2.fill" : "pause.fill"
                    color: rowItem.current ? ThemeManager.accent : Qt.rgba(BreloTheme.text.r, BreloTheme.text.g, BreloTheme.text.b, 0.6)
                }
            }
            Column {
                width: parent.width - 22 - parent.spacing
                anchors.verticalCenter: parent.verticalCenter
                spacing: BreloTheme.space1
                Text {
                    width: parent.width
                    text: rowItem.title
                    textFormat: Text.PlainText
                    font.family: BreloTheme.uiFont
                    font.pixelSize: BreloTheme.fontBody
                    font.weight: rowItem.current ? Font.DemiBold : Font.Normal
                    color: rowItem.tint
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
                Text {
                    width: parent.width
                    visible: rowItem.artist.length > 0
                    text: rowItem.artist
                    textFormat: Text.PlainText
                    font.family: BreloTheme.uiFont
                    font.pixelSize: BreloTheme.fontCaption
                    color: Qt.rgba(BreloTheme.text.r, BreloTheme.text.g, BreloTheme.text.b, 0.6)
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
            }
        }
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: rowItem.activated()
        }
    }

    contentItem: Item {
        Item {
            anchors.left: parent.left
            anchors.right: parent.right
            height: 52
            Rectangle {
                objectName: "queueGrabber"
                anchors.horizontalCenter: parent.horizontalCenter
                y: 6
                width: 36
                height: 5
                radius: 2.5
                color: Qt.rgba(BreloTheme.text.r, BreloTheme.text.g, BreloTheme.text.b, 0.3)
                MouseArea {
                    // A generous hit area around the small bar.
                    anchors.centerIn: parent
                    width: 120
                    height: 22
                    cursorShape: Qt.SizeVerCursor
                    property real pressY: 0
                    property bool dragged: false
                    onPressed: mouse => { pressY = mouse.y; dragged = false }
                    onPositionChanged: mouse => { if (Math.abs(mouse.y - pressY) > 8) dragged = true }
                    onReleased: mouse => {
                        const dy = mouse.y - pressY
                        if (!dragged)
                            sheet.detent = sheet.detent === "large" ? "medium" : "large"
                        else if (dy < -24)
                            sheet.detent = "large"
                        else if (dy > 24 && sheet.detent === "large")
                            sheet.detent = "medium"
                        else if (dy > 24)
                            sheet.close()
                    }
                }
            }
            Text {
                anchors.centerIn: parent
                text: qsTrId("queue")
                textFormat: Text.PlainText
                font.family: BreloTheme.uiFont
                font.pixelSize: BreloTheme.fontCallout
                font.weight: Font.DemiBold
                color: BreloTheme.text
            }
            BarIconButton {
                objectName: "queueClose"
                anchors.right: parent.right
                anchors.rightMargin: BreloTheme.space7
                anchors.verticalCenter: parent.verticalCenter
                symbol: "xmark"
                tooltip: qsTrId("now_playing_close")
                onClicked: sheet.close()
            }
        }
        // Under the 52-pixel header.
        ListView {
            objectName: "queueList"
            anchors.top: parent.top
            anchors.topMargin: 52
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.bottomMargin: BreloTheme.space6
            clip: true
            model: sheet.model.queue
            delegate: QueueRow {
                playing: sheet.model.playing
                onActivated: {
                    sheet.model.playRow(index)
                    sheet.close()
                }
            }
        }
    }
}
