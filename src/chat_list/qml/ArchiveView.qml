import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Brelo.Chat
import Brelo.ChatList
import Brelo.Conversation
import Brelo.Platform
import Brelo.Session
import Brelo.Style

// The archived chats: their rows with swipe actions and a menu, edit mode
// with the bulk bar, pull or F5 / Ctrl+R to refresh, and a tap that opens
// the conversation. The archive is fetched each time the screen is shown:
// when it is opened, and when a screen pushed over it goes back.
FocusScope {
    id: root
    objectName: "archiveView"
    property string title: qsTrId("archive")
    property var chatService: ChatEngine.service
    property ScreenNavigator navigator: null
    readonly property alias viewModel: vm
    // Inside a stack, "edit" / "done" sits in the stack's bar.
    readonly property Component navigationTrailing: root.navigator !== null && !vm.isEmpty ? editButtonComponent : null
    focus: true


    ArchiveViewModel {
        id: vm
        chatService: root.chatService
        authService: AuthService
        hasNavigator: root.navigator !== null
        onPushChat: (chatId, name) => root.navigator.push(liveChat.get(), { chatId: chatId, chatName: name }, "chat:" + chatId)
    }
    // In a stack, the stack says when the screen shows; alone, it shows once.
    function screenShown() { vm.appear() }
    Component.onCompleted: if (root.navigator === null) vm.appear()
    // Compiled when a chat is first opened (or after the first frame).
    DeferredComponent { id: liveChat; source: "qrc:/Brelo/Conversation/LiveChatView.qml" }

    Shortcut { sequences: ["F5", "Ctrl+R"]; onActivated: vm.refresh() }

    Rectangle { anchors.fill: parent; color: ThemeManager.background }

    // The screen's own bar, outside a stack: title and "edit" / "done" while
    // the archive has rows.
    Item {
        id: bar
        width: parent.width
        height: root.navigator === null ? 52 : 0
        visible: root.navigator === null
        Text {
            anchors.centerIn: parent
            text: root.title
            textFormat: Text.PlainText
            color: BreloTheme.text
            font.family: BreloTheme.uiFont
            font.pixelSize: BreloTheme.fontHeadline
            font.weight: Font.DemiBold
        }
        Loader {
            anchors.right: parent.right
            anchors.rightMargin: BreloTheme.space8
            anchors.verticalCenter: parent.verticalCenter
            active: root.navigator === null && !vm.isEmpty
            sourceComponent: editButtonComponent
        }
    }
    // Qt 6.4's Loader refuses components bound to their file (pragma
    // ComponentBehavior: Bound), the one way qmllint accepts ids from outside
    // a component: the view model is looked up at run time.
    Component {
        id: editButtonComponent
        T.AbstractButton {
            id: editButton
            objectName: "archiveEditButton"
            implicitWidth: implicitContentWidth + 16
            implicitHeight: 34
            hoverEnabled: true
            // qmllint disable unqualified
            readonly property string label: vm.editMode.isEditing ? qsTrId("done") : qsTrId("edit")
            onClicked: vm.editMode.toggleEditing()
            // qmllint enable unqualified
            Accessible.name: label
            contentItem: Text {
                text: editButton.label
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                color: ThemeManager.accent
                font.family: BreloTheme.uiFont
                font.pixelSize: BreloTheme.fontCallout
                font.weight: Font.DemiBold
            }
            background: Rectangle {
                radius: 17
                color: editButton.hovered ? Qt.rgba(1, 1, 1, 0.06) : "transparent"
            }
            BreloFocusRing {}
        }
    }

    UIKitChatList {
        id: list
        objectName: "archiveList"
        Accessible.name: qsTrId("archive")
        anchors.top: bar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        visible: !vm.isEmpty
        controller: vm.rows
        chatService: root.chatService
        // Pull down past the top to refresh.
        onDraggingChanged: if (!dragging && contentY - originY < -60) vm.refresh()
    }

    Column {
        objectName: "archiveEmptyState"
        anchors.centerIn: parent
        visible: vm.isEmpty
        spacing: BreloTheme.space6
        BreloIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            symbol: "archivebox"
            size: 48
            color: BreloTheme.textSecondary
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTrId("archive_empty")
            textFormat: Text.PlainText
            color: BreloTheme.textSecondary
            font.family: BreloTheme.uiFont
            font.pixelSize: BreloTheme.fontBody
        }
    }

    BulkActionsBar {
        objectName: "archiveBulkBar"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.bottomMargin: vm.editMode.showBulkBar ? 16 : -height
        opacity: vm.editMode.showBulkBar ? 1 : 0
        visible: opacity > 0
        Behavior on anchors.bottomMargin { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }
        Behavior on opacity { NumberAnimation { duration: 200 } }
        actions: vm.editMode.actions
        onTriggered: (key) => vm.editMode.trigger(key)
    }

    ChatListAlert {
        id: deleteAlert
        parent: T.Overlay.overlay
        title: qsTrId("delete_chat")
        message: qsTrId("delete_chat_confirm")
        confirmText: qsTrId("delete")
        onConfirmed: vm.confirmDelete()
        onCancelled: vm.cancelDelete()
    }
    BulkDeleteAlert { editMode: vm.editMode }
    Connections {
        target: vm
        function onStateChanged() {
            if (vm.chatToDeleteId.length > 0 && !deleteAlert.opened) deleteAlert.open()
        }
    }
}
