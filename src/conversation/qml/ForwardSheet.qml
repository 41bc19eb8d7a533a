pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Brelo.Conversation
import Brelo.Style

// The chats a message can be forwarded to, this one included; a row sends
// it there at once. Cancel, Escape or a click outside closes it.
BreloSheet {
    id: sheet
    objectName: "forwardSheet"
    required property LiveChatViewModel viewModel
    property color accent: ThemeManager.accent
    readonly property ConversationAttachments attachments: viewModel.attachments


    width: Math.min(420, parent ? parent.width - 48 : 420)
    height: Math.min(560, header.height + 16 + rows.contentHeight + 16, parent ? parent.height - 48 : 560)
    onAboutToShow: attachments.loadForwardTargets()
    onClosed: if (viewModel.isForwarding) viewModel.dismissForward()

    // Parts of the content have ids, so it is built with the popup instead of
    // being deferred; the popup has no content of its own that deferring would
    // spare, which Qt 6.4's qmllint cannot tell.
    contentItem: Item { // qmllint disable deferred-property-id
        Item {
            id: header
            width: parent.width
            height: 56
            Text {
                anchors.centerIn: parent
                text: qsTrId("forward")
                textFormat: Text.PlainText
                color: BreloTheme.text
                font.family: BreloTheme.uiFont
                font.pixelSize: BreloTheme.fontHeadline
                font.weight: Font.DemiBold
            }
            AbstractButton {
                objectName: "forwardCancel"
                Accessible.name: qsTrId("cancel")
                anchors.right: parent.right
                anchors.rightMargin: BreloTheme.space6
                anchors.verticalCenter: parent.verticalCenter
                padding: BreloTheme.space4
                contentItem: Text {
                    text: qsTrId("cancel")
                    textFormat: Text.PlainText
                    color: sheet.accent
                    font.family: BreloTheme.uiFont
                    font.pixelSize: BreloTheme.fontCallout
                }
                background: Item {}
                onClicked: sheet.close()
                HoverHandler { cursorShape: Qt.PointingHandCursor }
                BreloFocusRing { margin: 0; radius: 8 }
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
                leftPadding: BreloTheme.space8
                rightPadding: BreloTheme.space8
                background: Rectangle { color: row.hovered ? Qt.rgba(1, 1, 1, 0.05) : "transparent" }
                contentItem: Row {
                    spacing: BreloTheme.space6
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
                            font.pixelSize: BreloTheme.fontCallout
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
                        font.pixelSize: BreloTheme.fontCallout
                    }
                }
                onClicked: {
                    sheet.attachments.forwardTo(row.chatId)
                    sheet.close()
                }
                BreloFocusRing { margin: -2; radius: 10 }
            }
        }
    }
}
