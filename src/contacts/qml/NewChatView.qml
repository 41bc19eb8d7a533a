pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Brelo.Chat
import Brelo.Contacts
import Brelo.Session
import Brelo.Style

// The new chat and new group sheet. In the chat mode a click on a found user
// opens the private chat with them; in the group mode clicks select users,
// and "create" makes the group from them under the typed name.
FocusScope {
    id: root
    objectName: "newChatView"
    property alias viewModel: vm
    // After a chat was created, before the sheet closes.
    signal chatCreated(string chatId, string chatName)
    signal closeRequested()

    readonly property bool groupMode: vm.mode === NewChatViewModel.Group

    NewChatViewModel {
        id: vm
        chatService: ChatEngine.service
        currentUserId: AuthService.currentUserId
        onChatCreated: (chatId, chatName) => root.chatCreated(chatId, chatName)
        onDismissRequested: root.closeRequested()
    }
    Component.onDestruction: vm.close()
    Component.onCompleted: searchField.input.forceActiveFocus()
    // The keys go to the first field of the mode chosen: the group's name,
    // else the search.
    onGroupModeChanged: (groupMode ? nameField : searchField).input.forceActiveFocus()

    Rectangle {
        anchors.fill: parent
        radius: 24
        color: ThemeManager.background
    }

    SheetBar {
        id: bar
        width: parent.width
        title: root.groupMode ? qsTrId("new_group") : qsTrId("new_chat")
        leadingText: qsTrId("cancel")
        trailingText: root.groupMode ? qsTrId("create") : ""
        trailingEnabled: vm.canCreateGroup && !vm.isCreating
        trailingColor: vm.canCreateGroup ? ThemeManager.accent : BreloTheme.textSecondary
        onLeadingClicked: root.closeRequested()
        onTrailingClicked: vm.createGroup()
    }

    ColumnLayout {
        id: top
        anchors.top: bar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: BreloTheme.space8
        anchors.rightMargin: BreloTheme.space8
        spacing: BreloTheme.space6

        // The two modes as a two-button row.
        Rectangle {
            objectName: "modePicker"
            Layout.fillWidth: true
            implicitHeight: 36
            radius: 10
            color: BreloTheme.surfaceElevated
            RowLayout {
                anchors.fill: parent
                anchors.margins: 3
                spacing: 3
                Repeater {
                    model: [
                        { mode: NewChatViewModel.Chat, key: "new_chat", name: "modeChat" },
                        { mode: NewChatViewModel.Group, key: "new_group", name: "modeGroup" }
                    ]
                    delegate: T.AbstractButton {
                        id: segment
                        required property var modelData
                        objectName: modelData.name
                        Accessible.role: Accessible.PageTab
                        Accessible.name: qsTrId(modelData.key)
                        Accessible.selectable: true
                        Accessible.selected: selected
                        readonly property bool selected: vm.mode === modelData.mode
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        checkable: false
                        // Reached with Tab; a click leaves the keys to the fields.
                        focusPolicy: Qt.TabFocus
                        contentItem: Text {
                            text: qsTrId(segment.modelData.key)
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                            color: segment.selected ? BreloTheme.text : BreloTheme.textSecondary
                            font.family: BreloTheme.uiFont
                            font.pixelSize: BreloTheme.fontSubhead
                            font.weight: segment.selected ? Font.DemiBold : Font.Normal
                        }
                        background: Rectangle {
                            radius: 8
                            color: segment.selected ? Qt.rgba(1, 1, 1, 0.12)
                                                    : Qt.rgba(1, 1, 1, segment.hovered ? 0.04 : 0)
                        }
                        onClicked: vm.mode = modelData.mode
                        HoverHandler { cursorShape: Qt.PointingHandCursor }
                        BreloFocusRing { margin: 0; radius: 8 }
                    }
                }
            }
        }

        ContactsSearchField {
            id: nameField
            objectName: "groupNameField"
            Layout.fillWidth: true
            visible: root.groupMode
            symbol: "person.3.fill"
            placeholderText: qsTrId("group_name")
            input.onTextChanged: vm.groupName = input.text
            input.onAccepted: vm.createGroup()
        }
        Text {
            objectName: "selectedCount"
            Layout.fillWidth: true
            Layout.topMargin: -4
            visible: root.groupMode && vm.selectedCount > 0
            text: vm.selectedCount + " " + qsTrId("members")
            textFormat: Text.PlainText
            color: BreloTheme.textSecondary
            font.family: BreloTheme.uiFont
            font.pixelSize: BreloTheme.fontFootnote
        }
        ContactsSearchField {
            id: searchField
            Layout.fillWidth: true
            placeholderText: qsTrId("search_user_placeholder")
            focus: true
            input.onTextChanged: vm.search.text = input.text
        }
    }

    UserSearchContent {
        anchors.top: top.bottom
        anchors.bottom: parent.bottom
        anchors.bottomMargin: BreloTheme.space6
        width: parent.width
        search: vm.search
        rowDelegate: T.AbstractButton {
            id: cell
            required property string userId
            required property string title
            required property string username
            required property string avatarUrl
            required property string initial
            required property string mark
            objectName: "userRow_" + userId
            Accessible.role: Accessible.ListItem
            Accessible.name: title
            Accessible.description: username
            width: ListView.view.width
            implicitHeight: 60
            onClicked: vm.tap(userId)
            background: Rectangle { color: Qt.rgba(1, 1, 1, cell.hovered ? 0.03 : 0) }
            HoverHandler { cursorShape: Qt.PointingHandCursor }
            BreloFocusRing { margin: -2; radius: 10 }
            leftPadding: BreloTheme.space8
            rightPadding: BreloTheme.space8
            contentItem: RowLayout {
                spacing: BreloTheme.space6
                BreloIcon {
                    objectName: cell.mark === "selected" ? "selectedMark" : "unselectedMark"
                    visible: root.groupMode
                    symbol: cell.mark === "selected" ? "checkmark.circle.fill" : "circle"
                    size: 22
                    color: cell.mark === "selected" ? ThemeManager.accent : BreloTheme.textSecondary
                    opacity: cell.mark === "selected" ? 1 : 0.5
                }
                ContactAvatar {
                    source: cell.avatarUrl
                    initial: cell.initial
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: BreloTheme.space1
                    Text {
                        Layout.fillWidth: true
                        text: cell.title
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        color: BreloTheme.text
                        font.family: BreloTheme.uiFont
                        font.pixelSize: BreloTheme.fontCallout
                        font.weight: Font.Medium
                    }
                    Text {
                        Layout.fillWidth: true
                        visible: cell.username.length > 0
                        text: "@" + cell.username
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        color: BreloTheme.textSecondary
                        font.family: BreloTheme.uiFont
                        font.pixelSize: BreloTheme.fontSubhead
                    }
                }
            }
        }
    }

    ContactsAlert {
        id: refusal
        objectName: "groupRefusedAlert"
        title: qsTrId("cannot_add_to_group")
        message: qsTrId("group_privacy_blocked")
        confirmText: "OK"
        onClosed: vm.showPrivacyBlocked = false
    }
    Connections {
        target: vm
        function onShowPrivacyBlockedChanged() {
            if (vm.showPrivacyBlocked)
                refusal.open()
        }
    }
}
