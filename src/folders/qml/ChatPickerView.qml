pragma ComponentBehavior: Bound

import QtQuick
import Brelo.Folders
import Brelo.Style

// The multi-select chat picker panel: a search over the chat list, a tick
// per chat, blocked rows greyed. `finished` hands back the whole selection
// on done (never disabled); `closed` follows done and cancel (button or
// Escape).
FocusScope {
    id: root
    property var chatService
    property string title
    property var initial: []
    property var disabledIds: []
    readonly property ChatPickerViewModel model: vm
    signal finished(var ids)
    signal closed()

    implicitWidth: 440
    implicitHeight: 600
    focus: true

    ChatPickerViewModel {
        id: vm
        chatService: root.chatService
        title: root.title
        initial: root.initial
        disabledIds: root.disabledIds
        onFinished: ids => root.finished(ids)
        onClosed: root.closed()
    }
    Keys.onEscapePressed: vm.cancel()
    Component.onCompleted: searchField.input.forceActiveFocus()

    Rectangle {
        anchors.fill: parent
        color: ThemeManager.background
        radius: 24
    }
    FolderPanelHeader {
        id: header
        width: parent.width
        title: vm.title
        leadingText: qsTrId("cancel")
        trailingText: qsTrId("done")
        onLeadingClicked: vm.cancel()
        onTrailingClicked: vm.done()
    }
    BreloTextField {
        id: searchField
        objectName: "chatPickerSearch"
        anchors.top: header.bottom
        anchors.topMargin: BreloTheme.space6
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: BreloTheme.space8
        anchors.rightMargin: BreloTheme.space8
        symbol: "magnifyingglass"
        placeholderText: qsTrId("search")
        text: vm.search
        onTextEdited: vm.search = text
        Keys.onEscapePressed: vm.cancel()
    }
    ListView {
        id: list
        objectName: "chatPickerList"
        anchors.top: searchField.bottom
        anchors.topMargin: BreloTheme.space5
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
            required property string name
            required property bool ticked
            required property bool blocked
            objectName: "pickerRow_" + rowId
            width: list.width
            height: 46
            Rectangle {
                anchors.fill: parent
                anchors.leftMargin: BreloTheme.space4
                anchors.rightMargin: BreloTheme.space4
                radius: 10
                color: Qt.rgba(1, 1, 1, hover.hovered && !row.blocked ? 0.05 : 0)
            }
            Text {
                anchors.left: parent.left
                anchors.leftMargin: 22
                anchors.right: tick.left
                anchors.rightMargin: BreloTheme.space4
                anchors.verticalCenter: parent.verticalCenter
                text: row.name
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font.family: BreloTheme.uiFont
                font.pixelSize: BreloTheme.fontBody
                color: row.blocked ? BreloTheme.textSecondary : BreloTheme.text
            }
            BreloIcon {
                id: tick
                anchors.right: parent.right
                anchors.rightMargin: 22
                anchors.verticalCenter: parent.verticalCenter
                visible: row.ticked
                symbol: "checkmark.circle.fill"
                size: 22
                color: ThemeManager.accent
            }
            HoverHandler { id: hover; cursorShape: row.blocked ? Qt.ArrowCursor : Qt.PointingHandCursor }
            TapHandler {
                gesturePolicy: TapHandler.ReleaseWithinBounds
                enabled: !row.blocked
                onTapped: vm.toggle(row.rowId)
            }
        }
    }
}
