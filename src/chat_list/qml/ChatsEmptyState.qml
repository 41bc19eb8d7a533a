import QtQuick
import QtQuick.Layouts
import Brelo.Style

// The chats tab's empty state: no chats yet, and a button for a new chat.
Item {
    id: emptyRoot
    signal newChatRequested()

    ColumnLayout {
        objectName: "chatsEmptyState"
        anchors.centerIn: parent
        width: Math.min(emptyRoot.width - 48, 360)
        spacing: BreloTheme.space8
        BreloIcon {
            Layout.alignment: Qt.AlignHCenter
            symbol: "bubble.left.and.bubble.right"
            size: 48
            color: BreloTheme.textSecondary
        }
        Text {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: qsTrId("no_messages")
            textFormat: Text.PlainText
            color: BreloTheme.text
            font.family: BreloTheme.uiFont
            font.pixelSize: BreloTheme.fontTitle2
            font.weight: Font.DemiBold
        }
        Text {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: qsTrId("start_after_match")
            textFormat: Text.PlainText
            color: BreloTheme.textSecondary
            font.family: BreloTheme.uiFont
            font.pixelSize: BreloTheme.fontBody
        }
        BreloPrimaryButton {
            id: emptyNewChat
            objectName: "emptyNewChat"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: BreloTheme.space4
            text: qsTrId("new_chat")
            onClicked: emptyRoot.newChatRequested()
            // The symbol before the label.
            contentItem: Row {
                spacing: BreloTheme.space4
                BreloIcon {
                    objectName: "emptyNewChatIcon"
                    anchors.verticalCenter: parent.verticalCenter
                    symbol: "plus.message"
                    size: 18
                    color: "white"
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: emptyNewChat.text
                    font: emptyNewChat.font
                    color: "white"
                    textFormat: Text.PlainText
                }
            }
        }
    }
}
