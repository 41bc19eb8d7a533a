pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Brelo.Chat
import Brelo.Contacts
import Brelo.Session
import Brelo.Style

// The add-contact sheet: find users on the service, add each with an
// optional name. It stays open after an addition; "cancel" closes it.
FocusScope {
    id: root
    objectName: "addContactView"
    property alias viewModel: vm
    signal closeRequested()


    AddContactViewModel {
        id: vm
        store: ContactsStore
        chatService: ChatEngine.service
        currentUserId: AuthService.currentUserId
    }
    Component.onDestruction: vm.close()
    Component.onCompleted: field.input.forceActiveFocus()

    Rectangle {
        anchors.fill: parent
        radius: 24
        color: ThemeManager.background
    }

    SheetBar {
        id: bar
        width: parent.width
        title: qsTrId("add_contact")
        leadingText: qsTrId("cancel")
        onLeadingClicked: root.closeRequested()
    }
    ContactsSearchField {
        id: field
        anchors.top: bar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: BreloTheme.space8
        anchors.rightMargin: BreloTheme.space8
        placeholderText: qsTrId("search_user_placeholder")
        focus: true
        input.onTextChanged: vm.search.text = input.text
    }
    UserSearchContent {
        anchors.top: field.bottom
        anchors.bottom: parent.bottom
        anchors.bottomMargin: BreloTheme.space6
        width: parent.width
        search: vm.search
        rowDelegate: Item {
            id: cell
            required property string userId
            required property string title
            required property string username
            required property string avatarUrl
            required property string initial
            required property string mark
            width: ListView.view.width
            height: row.height + 1
            ContactRow {
                id: row
                objectName: "foundRow_" + cell.userId
                width: parent.width
                title: cell.title
                username: cell.username
                avatarUrl: cell.avatarUrl
                initial: cell.initial
                onClicked: if (cell.mark === "add") vm.requestAdd(cell.userId)
                Item {
                    width: 28
                    height: 28
                    BreloIcon {
                        objectName: cell.mark === "contact" ? "contactMark" : "addMark"
                        anchors.centerIn: parent
                        symbol: cell.mark === "contact" ? "checkmark.circle.fill" : "plus.circle.fill"
                        size: 24
                        color: cell.mark === "contact" ? BreloTheme.systemGreen : ThemeManager.accent
                    }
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

    ContactsAlert {
        id: nameAlert
        objectName: "contactNameAlert"
        title: qsTrId("contact_name")
        message: vm.pendingMessage
        hasField: true
        placeholder: qsTrId("contact_name")
        confirmText: qsTrId("add_contact")
        cancelText: qsTrId("cancel")
        onAccepted: {
            vm.contactName = text
            vm.confirmAdd()
        }
        onRejected: vm.cancelAdd()
    }
    Connections {
        target: vm
        function onPendingChanged() {
            if (vm.pendingUserId.length > 0) {
                nameAlert.text = vm.contactName
                nameAlert.open()
            }
        }
    }
}
