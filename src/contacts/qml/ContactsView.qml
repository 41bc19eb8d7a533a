import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Brelo.Chat
import Brelo.Contacts
import Brelo.Platform
import Brelo.Media
import Brelo.Style

// The contacts tab: the contact list in the store's order (a click opens the
// private chat, the context menu renames or deletes), its empty state, and
// the add-contact sheet. The list holds the keyboard focus with a current
// row: Up/Down move, Return opens. The context menu belongs to its contact
// and closes when the contact leaves the list.
FocusScope {
    id: root
    objectName: "contactsView"

    // The tab's navigator (null outside the tabs: opening a chat then does nothing).
    property ScreenNavigator navigator: null
    // The conversation screen, built with {chatId, chatName}: the one the
    // shell hands down, else a titled stand-in until one is given.
    property Component chatScreen: Screens.conversation !== null ? Screens.conversation : chatStandIn
    property alias viewModel: vm
    property bool showAdd: false


    ContactsViewModel {
        id: vm
        store: ContactsStore
        chatService: ChatEngine.service
        onChatOpened: (chatId, chatName) => {
            if (root.navigator && root.chatScreen)
                root.navigator.push(root.chatScreen, { chatId: chatId, chatName: chatName }, "chat:" + chatId, true, true)
        }
    }

    Component {
        id: chatStandIn
        Item {
            property string chatId
            property string chatName
            property string title: chatName
            Rectangle { anchors.fill: parent; color: ThemeManager.background }
        }
    }

    Rectangle {
        anchors.fill: parent
        color: ThemeManager.background
    }

    // Top bar: the title and the add button.
    Item {
        id: bar
        width: parent.width
        height: 56
        Text {
            objectName: "contactsTitle"
            anchors.centerIn: parent
            width: Math.min(implicitWidth, parent.width - 120)
            text: qsTrId("contacts")
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: BreloTheme.text
            font.family: BreloTheme.uiFont
            font.pixelSize: BreloTheme.fontHeadline
            font.weight: Font.DemiBold
        }
        T.AbstractButton {
            id: addButton
            objectName: "addContactButton"
            anchors.right: parent.right
            anchors.rightMargin: BreloTheme.space6
            anchors.verticalCenter: parent.verticalCenter
            width: 40
            height: 40
            Accessible.name: qsTrId("add_contact")
            contentItem: Item {
                BreloIcon {
                    anchors.centerIn: parent
                    symbol: "person.badge.plus"
                    size: 22
                    color: ThemeManager.accent
                    opacity: addButton.down ? 0.6 : 1
                }
            }
            background: Rectangle {
                radius: 20
                color: Qt.rgba(1, 1, 1, addButton.hovered ? 0.06 : 0)
            }
            onClicked: root.showAdd = true
            HoverHandler { cursorShape: Qt.PointingHandCursor }
            BreloFocusRing {}
        }
    }

    ListView {
        id: list
        objectName: "contactsList"
        anchors.top: bar.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        topMargin: 8
        clip: true
        visible: !vm.isEmpty
        focus: true
        model: vm.contacts
        keyNavigationEnabled: true
        // Up and Down keep the current row in view.
        onCurrentIndexChanged: if (activeFocus) positionViewAtIndex(currentIndex, ListView.Contain)
        onActiveFocusChanged: if (activeFocus && currentIndex < 0 && count > 0) currentIndex = 0
        boundsBehavior: Flickable.StopAtBounds
        T.ScrollBar.vertical: T.ScrollBar {
            id: scrollBar
            width: 6
            contentItem: Rectangle { radius: 3; color: Qt.rgba(1, 1, 1, scrollBar.active ? 0.25 : 0.12) }
        }
        delegate: Item {
            id: cell
            required property string userId
            required property string title
            required property string username
            required property string avatarUrl
            required property string initial
            required property int index
            width: ListView.view.width
            height: row.height + 1

            ContactRow {
                id: row
                objectName: "contactRow_" + cell.userId
                width: parent.width
                title: cell.title
                username: cell.username
                avatarUrl: cell.avatarUrl
                initial: cell.initial
                focus: cell.ListView.isCurrentItem
                // Components here reach the screen's ids through their
                // context, which qmllint does not follow: Qt 6.4 builds no
                // bound component (ComponentBehavior: Bound) in a Loader or
                // on a screen stack, and this file has both.
                // qmllint disable unqualified
                onClicked: vm.openChat(cell.userId)
                // qmllint enable unqualified
                onContextMenuRequested: (x, y) => {
                    contextMenu.userId = cell.userId
                    contextMenu.openAt(row, x, y)
                }
            }
            Rectangle {
                anchors.top: row.bottom
                x: 72
                width: parent.width - 72
                height: 1
                color: Qt.rgba(BreloTheme.textSecondary.r, BreloTheme.textSecondary.g, BreloTheme.textSecondary.b,
                               BreloTheme.textSecondary.a * 0.12)
            }
        }
    }

    // Empty state.
    ColumnLayout {
        objectName: "contactsEmpty"
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 360)
        spacing: BreloTheme.space6
        visible: vm.isEmpty
        BreloIcon {
            Layout.alignment: Qt.AlignHCenter
            symbol: "person.2"
            size: 48
            color: BreloTheme.textSecondary
        }
        Text {
            Layout.fillWidth: true
            text: qsTrId("no_contacts")
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            color: BreloTheme.text
            font.family: BreloTheme.uiFont
            font.pixelSize: BreloTheme.fontHeadline
            font.weight: Font.DemiBold
        }
        BreloTextButton {
            objectName: "emptyAddButton"
            Layout.alignment: Qt.AlignHCenter
            text: qsTrId("add_contact")
            color: ThemeManager.accent
            font.family: BreloTheme.uiFont
            font.pixelSize: BreloTheme.fontBody
            font.weight: Font.Medium
            onClicked: root.showAdd = true
        }
    }

    // Below the top bar while audio is current.
    NowPlayingBarOverlay { anchors.topMargin: bar.height }

    ContactsMenu {
        id: contextMenu
        objectName: "contactMenu"
        property string userId
        function closeIfGone() {
            if (opened && !(vm.store && vm.store.contains(userId)))
                close()
        }
        entries: [
            { action: "rename", text: qsTrId("edit_name"), symbol: "pencil", destructive: false },
            { action: "delete", text: qsTrId("delete"), symbol: "trash", destructive: true }
        ]
        onTriggered: (action) => {
            if (action === "rename")
                vm.beginRename(userId)
            else if (action === "delete")
                vm.remove(userId)
        }
    }

    Connections {
        // The list's C++ base is a template the type registrar cannot name,
        // so qmllint does not know the list is a QObject: it is said here.
        target: vm.contacts as QtObject
        // Qt.callLater: Qt 6.4's qmllint takes it for a QJSValue property (a false
        // positive), so lines calling it switch that check off.
        function onRowsRemoved() { Qt.callLater(contextMenu.closeIfGone) } // qmllint disable type
        function onModelReset() { Qt.callLater(contextMenu.closeIfGone) } // qmllint disable type
    }

    ContactsAlert {
        id: renameAlert
        objectName: "renameAlert"
        title: qsTrId("contact_name")
        message: vm.renameMessage
        hasField: true
        placeholder: qsTrId("contact_name")
        confirmText: qsTrId("save")
        cancelText: qsTrId("cancel")
        onAccepted: {
            vm.renameText = text
            vm.confirmRename()
        }
        onRejected: vm.cancelRename()
    }
    Connections {
        target: vm
        function onRenamingChanged() {
            if (vm.renamingUserId.length > 0) {
                renameAlert.text = vm.renameText
                renameAlert.open()
            }
        }
    }

    BreloSheet {
        id: addSheet
        objectName: "addContactSheet"
        width: Math.min(root.width - 32, 520)
        height: Math.min(root.height - 48, 680)
        onClosed: root.showAdd = false
        contentItem: Loader {
            active: addSheet.visible
            sourceComponent: AddContactView {
                // qmllint disable unqualified
                onCloseRequested: addSheet.close()
                // qmllint enable unqualified
            }
        }
    }
    onShowAddChanged: showAdd ? addSheet.open() : addSheet.close()
}
