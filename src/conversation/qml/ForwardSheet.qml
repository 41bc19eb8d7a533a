import QtQuick
import QtQuick.Controls
import Brelo.Core
import Brelo.Style

// The chats a message can be forwarded to, this one included; a row sends
// it there at once. Cancel, Escape or a click outside closes it.
BreloSheet {
    id: sheet
    objectName: "forwardSheet"
    required property LiveChatViewModel viewModel
    property color accent: ThemeManager.accent
    readonly property ConversationAttachments attachments: viewModel.attachments

    function tr(key) { return L10n.language.length >= 0 ? L10n.localized(key) : key }

    width: Math.min(420, parent ? parent.width - 48 : 420)
    height: Math.min(560, header.height + 16 + rows.contentHeight + 16, parent ? parent.height - 48 : 560)
    onAboutToShow: attachments.loadForwardTargets()
    onClosed: if (viewModel.isForwarding) viewModel.dismissForward()

    contentItem: Item {
        Item {
            id: header
            width: parent.width
            height: 56
            Text {
                anchors.centerIn: parent
                text: sheet.tr("forward")
                textFormat: Text.PlainText
                color: BreloTheme.text
                font.family: BreloTheme.uiFont
                font.pixelSize: 17
                font.weight: Font.DemiBold
            }
            AbstractButton {
                objectName: "forwardCancel"
                anchors.right: parent.right
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                padding: 8
                contentItem: Text {
                    text: sheet.tr("cancel")
                    textFormat: Text.PlainText
                    color: sheet.accent
                    font.family: BreloTheme.uiFont
                    font.pixelSize: 16
                }
                background: Item {}
                onClicked: sheet.close()
                HoverHandler { cursorShape: Qt.PointingHandCursor }
            }
        }
        ListView {
            id: rows
            objectName: "forwardTargets"
            anchors.top: header.bottom
            anchors.bottom: parent.bottom
            width: parent.width
            topMargin: 8
            bottomMargin: 8
            clip: true
            model: sheet.attachments.forwardTargets
            ScrollBar.vertical: ScrollBar {}
            delegate: ItemDelegate {
                id: row
                required property string chatId
                required property string title
                required property string initial
                width: ListView.view.width
                height: 58
                leftPadding: 16
                rightPadding: 16
                background: Rectangle { color: row.hovered ? Qt.rgba(1, 1, 1, 0.05) : "transparent" }
                contentItem: Row {
                    spacing: 12
                    Rectangle {
                        width: 42
                        height: 42
                        radius: 21
                        anchors.verticalCenter: parent.verticalCenter
                        color: Qt.rgba(sheet.accent.r, sheet.accent.g, sheet.accent.b, 0.2)
                        Text {
                            anchors.centerIn: parent
                            text: row.initial
                            textFormat: Text.PlainText
                            color: sheet.accent
                            font.family: BreloTheme.uiFont
                            font.pixelSize: 16
                            font.weight: Font.DemiBold
                        }
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        width: row.availableWidth - 54
                        text: row.title
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        color: BreloTheme.text
                        font.family: BreloTheme.uiFont
                        font.pixelSize: 16
                    }
                }
                onClicked: {
                    sheet.attachments.forwardTo(row.chatId)
                    sheet.close()
                }
            }
        }
    }
}
