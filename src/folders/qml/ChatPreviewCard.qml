pragma ComponentBehavior: Bound

import QtQuick
import Brelo.Folders
import Brelo.Media
import Brelo.Style

// The card that stands for a chat while its context menu is open: picture
// (the peer's, else the title's initial), title, "online" for a peer who is
// online, and up to four lines of the last message. 320 px wide, as tall as
// its content. The chat comes from `chatService` by `chatId`.
Rectangle {
    id: card
    property var chatService
    property string chatId
    readonly property ChatPreviewCardModel model: vm

    width: 320
    height: column.implicitHeight + 32
    color: ThemeManager.background
    radius: 16

    ChatPreviewCardModel {
        id: vm
        chatService: card.chatService
        chatId: card.chatId
    }

    Component {
        id: initialCircle
        Rectangle {
            radius: width / 2
            color: BreloTheme.surfaceElevated
            Text {
                anchors.centerIn: parent
                text: vm.initial
                textFormat: Text.PlainText
                font.family: BreloTheme.uiFont
                font.pixelSize: BreloTheme.fontTitle3
                font.weight: Font.DemiBold
                color: ThemeManager.accent
            }
        }
    }

    Column {
        id: column
        x: 16
        y: 16
        width: parent.width - 32
        spacing: BreloTheme.space6

        Row {
            width: parent.width
            spacing: BreloTheme.space6
            // The initial stands in while the picture loads and whenever
            // there is none.
            CircleImage {
                objectName: "previewAvatar"
                width: 44
                height: 44
                source: vm.avatarUrl
                placeholder: initialCircle
            }
            Column {
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - 56
                spacing: BreloTheme.space1
                Text {
                    objectName: "previewTitle"
                    width: parent.width
                    text: vm.title
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font.family: BreloTheme.uiFont
                    font.pixelSize: BreloTheme.fontCallout
                    font.weight: Font.DemiBold
                    color: BreloTheme.text
                }
                Text {
                    objectName: "previewOnline"
                    visible: vm.showsOnline
                    text: vm.onlineText
                    textFormat: Text.PlainText
                    font.family: BreloTheme.uiFont
                    font.pixelSize: BreloTheme.fontFootnote
                    color: BreloTheme.green
                }
            }
        }
        Text {
            objectName: "previewText"
            visible: vm.preview.length > 0
            width: parent.width
            text: vm.preview
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            maximumLineCount: 4
            elide: Text.ElideRight
            font.family: BreloTheme.uiFont
            font.pixelSize: BreloTheme.fontSubhead
            color: BreloTheme.textSecondary
        }
    }
}
