pragma ComponentBehavior: Bound

import QtQuick
import Brelo.Folders
import Brelo.Style

// The sheet that puts one chat into folders: every folder with a tick for
// the chat's place in its included chats; a click flips the tick and the
// membership at once. `closed` follows the back button and Escape.
FocusScope {
    id: root
    property var chatService
    property string chatId
    property string chatName
    readonly property FolderPickerSheetModel model: vm
    signal closed()

    implicitWidth: 440
    implicitHeight: 420
    focus: true

    FolderPickerSheetModel {
        id: vm
        chatService: root.chatService
        chatId: root.chatId
    }
    Component.onCompleted: vm.seed()
    onVisibleChanged: if (visible) vm.seed()
    Keys.onEscapePressed: root.closed()

    Rectangle {
        anchors.fill: parent
        color: ThemeManager.background
        radius: 24
    }
    FolderPanelHeader {
        id: header
        width: parent.width
        title: root.chatName
        leadingText: qsTrId("back")
        leadingSymbol: "chevron.left"
        onLeadingClicked: root.closed()
    }

    Column {
        objectName: "folderPickerEmpty"
        visible: vm.isEmpty
        anchors.centerIn: parent
        spacing: BreloTheme.space6
        BreloIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            symbol: "folder"
            size: 40
            color: BreloTheme.textSecondary
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTrId("folder_empty")
            textFormat: Text.PlainText
            font.family: BreloTheme.uiFont
            font.pixelSize: BreloTheme.fontBody
            color: BreloTheme.textSecondary
        }
    }

    ListView {
        id: list
        objectName: "folderPickerList"
        visible: !vm.isEmpty
        anchors.top: header.bottom
        anchors.topMargin: BreloTheme.space3
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.bottomMargin: BreloTheme.space6
        clip: true
        model: vm.rows
        boundsBehavior: Flickable.StopAtBounds
        delegate: Item {
            id: row
            required property string rowId
            required property string title
            required property string icon
            required property bool ticked
            objectName: "folderPickerRow_" + rowId
            width: list.width
            height: 52
            Rectangle {
                anchors.fill: parent
                anchors.leftMargin: BreloTheme.space4
                anchors.rightMargin: BreloTheme.space4
                radius: 10
                color: Qt.rgba(1, 1, 1, hover.hovered ? 0.05 : 0)
            }
            FolderBadge {
                id: badge
                x: 20
                anchors.verticalCenter: parent.verticalCenter
                icon: row.icon
                symbol: "folder"
                symbolColor: BreloTheme.textSecondary
                emojiSize: 22
            }
            Text {
                anchors.left: badge.right
                anchors.leftMargin: BreloTheme.space6
                anchors.right: tick.left
                anchors.rightMargin: BreloTheme.space6
                anchors.verticalCenter: parent.verticalCenter
                text: row.title
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font.family: BreloTheme.uiFont
                font.pixelSize: BreloTheme.fontCallout
                color: BreloTheme.text
            }
            BreloIcon {
                id: tick
                anchors.right: parent.right
                anchors.rightMargin: 22
                anchors.verticalCenter: parent.verticalCenter
                symbol: row.ticked ? "checkmark.circle.fill" : "circle"
                size: 22
                color: row.ticked ? ThemeManager.accent : BreloTheme.textSecondary
                opacity: row.ticked ? 1 : 0.4
                Behavior on opacity { NumberAnimation { duration: 150; easing.type: Easing.OutCubic } }
            }
            HoverHandler { id: hover; cursorShape: Qt.PointingHandCursor }
            TapHandler { gesturePolicy: TapHandler.ReleaseWithinBounds; onTapped: vm.toggle(row.rowId) }
        }
    }
}
