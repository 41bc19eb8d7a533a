import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Brelo.Chat
import Brelo.Contacts
import Brelo.Media
import Brelo.Platform
import Brelo.Session
import Brelo.Style

// The info screen of a group, pushed under "group-members:" + the chat id:
// picture, title and member count, the members with their roles, the admin
// controls (picture, rename, add members, promote, demote, remove) and the
// leave button.
Item {
    id: root
    objectName: "groupMembersView"
    property string chatId
    readonly property string title: qsTrId("members")
    property ScreenNavigator navigator: null
    property alias viewModel: vm
    property bool showAddSheet: false


    GroupMembersViewModel {
        id: vm
        chatService: ChatEngine.service
        chatId: root.chatId
        currentUserId: AuthService.currentUserId
        onLeft: if (root.navigator) root.navigator.pop(true)
    }
    Component.onCompleted: vm.load()

    Rectangle {
        anchors.fill: parent
        color: ThemeManager.background
    }

    ContactsSpinner {
        objectName: "membersSpinner"
        anchors.centerIn: parent
        visible: vm.isLoading
        color: ThemeManager.accent
        size: 30
    }

    component CardBackground: BreloGlass { variant: "clear"; radius: 12 }

    Flickable {
        id: flick
        objectName: "membersScroll"
        anchors.fill: parent
        visible: !vm.isLoading
        contentWidth: width
        contentHeight: column.implicitHeight + 32
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        T.ScrollBar.vertical: T.ScrollBar {
            id: scrollBar
            width: 6
            contentItem: Rectangle { radius: 3; color: Qt.rgba(1, 1, 1, scrollBar.active ? 0.25 : 0.12) }
        }

        ColumnLayout {
            id: column
            x: 16
            y: 16
            width: Math.min(flick.width - 32, 640)
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: BreloTheme.space4

            // Header: picture, title with the rename button, count line.
            ColumnLayout {
                Layout.fillWidth: true
                Layout.topMargin: BreloTheme.space8
                Layout.bottomMargin: BreloTheme.space8
                spacing: BreloTheme.space6

                Item {
                    objectName: "groupPicture"
                    Layout.alignment: Qt.AlignHCenter
                    implicitWidth: 88
                    implicitHeight: 88
                    ContactAvatar {
                        visible: String(vm.pendingAvatar).length === 0
                        size: 88
                        source: vm.groupAvatarUrl
                        initial: vm.groupInitial
                        fill: Qt.rgba(ThemeManager.accent.r, ThemeManager.accent.g, ThemeManager.accent.b, 0.18)
                        letterSize: 34
                        letterWeight: Font.Bold
                    }
                    CircleImage {
                        anchors.fill: parent
                        visible: String(vm.pendingAvatar).length > 0
                        source: vm.pendingAvatar
                    }
                    Rectangle {
                        anchors.fill: parent
                        radius: 44
                        visible: vm.isUploadingPhoto
                        color: Qt.rgba(0, 0, 0, 0.4)
                        ContactsSpinner {
                            anchors.centerIn: parent
                            color: "white"
                            size: 26
                        }
                    }
                    Rectangle {
                        objectName: "cameraBadge"
                        visible: vm.isAdmin
                        width: 28
                        height: 28
                        radius: 14
                        anchors.right: parent.right
                        anchors.bottom: parent.bottom
                        color: ThemeManager.accent
                        BreloIcon {
                            anchors.centerIn: parent
                            symbol: "camera.fill"
                            size: 14
                            color: "white"
                        }
                    }
                    TapHandler {
                        gesturePolicy: TapHandler.ReleaseWithinBounds
                        enabled: vm.isAdmin
                        // A file dialog that cannot be built says so instead.
                        onTapped: FileDialogs.available() ? pictureDialog.open() : dialogUnavailableAlert.open()
                    }
                    HoverHandler { enabled: vm.isAdmin; cursorShape: Qt.PointingHandCursor }
                }

                RowLayout {
                    Layout.alignment: Qt.AlignHCenter
                    Layout.fillWidth: false
                    Layout.maximumWidth: column.width
                    spacing: BreloTheme.space3
                    Text {
                        objectName: "groupTitle"
                        Layout.maximumWidth: column.width - 40
                        text: vm.groupTitle
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        horizontalAlignment: Text.AlignHCenter
                        color: BreloTheme.text
                        font.family: BreloTheme.uiFont
                        font.pixelSize: BreloTheme.fontTitle2
                        font.weight: Font.Bold
                    }
                    T.AbstractButton {
                        id: renameButton
                        objectName: "renameGroupButton"
                        visible: vm.isAdmin
                        implicitWidth: 28
                        implicitHeight: 28
                        Accessible.name: qsTrId("rename_group")
                        contentItem: Item {
                            BreloIcon {
                                anchors.centerIn: parent
                                symbol: "pencil"
                                size: 15
                                color: ThemeManager.accent
                                opacity: renameButton.down ? 0.6 : 1
                            }
                        }
                        onClicked: {
                            vm.beginRename()
                            renameAlert.text = vm.renameText
                            renameAlert.open()
                        }
                        HoverHandler { cursorShape: Qt.PointingHandCursor }
                        BreloFocusRing {}
                    }
                }

                Text {
                    objectName: "memberCount"
                    Layout.fillWidth: true
                    visible: !vm.loadFailed
                    text: vm.memberCount + " " + qsTrId("members").toLowerCase()
                    textFormat: Text.PlainText
                    horizontalAlignment: Text.AlignHCenter
                    color: BreloTheme.textSecondary
                    font.family: BreloTheme.uiFont
                    font.pixelSize: BreloTheme.fontSubhead
                }
                RowLayout {
                    objectName: "loadFailedLine"
                    Layout.alignment: Qt.AlignHCenter
                    Layout.fillWidth: false
                    visible: vm.loadFailed
                    spacing: BreloTheme.space4
                    Text {
                        text: qsTrId("members_load_failed")
                        textFormat: Text.PlainText
                        color: BreloTheme.destructive
                        font.family: BreloTheme.uiFont
                        font.pixelSize: BreloTheme.fontSubhead
                    }
                    BreloTextButton {
                        objectName: "retryButton"
                        text: qsTrId("retry")
                        color: ThemeManager.accent
                        font.family: BreloTheme.uiFont
                        onClicked: vm.load()
                    }
                }
            }

            // Add members (admins).
            T.AbstractButton {
                id: addMembers
                objectName: "addMembersButton"
                Accessible.name: qsTrId("add_members")
                visible: vm.isAdmin
                Layout.fillWidth: true
                implicitHeight: 60
                background: CardBackground { interactive: true; hovered: addMembers.hovered; pressed: addMembers.down }
                BreloFocusRing { radius: 15 }
                leftPadding: BreloTheme.space7
                rightPadding: BreloTheme.space7
                contentItem: RowLayout {
                    spacing: BreloTheme.space6
                    Rectangle {
                        implicitWidth: 44
                        implicitHeight: 44
                        radius: 22
                        color: Qt.rgba(ThemeManager.accent.r, ThemeManager.accent.g, ThemeManager.accent.b, 0.15)
                        BreloIcon {
                            anchors.centerIn: parent
                            symbol: "person.badge.plus"
                            size: 18
                            color: ThemeManager.accent
                        }
                    }
                    Text {
                        Layout.fillWidth: true
                        text: qsTrId("add_members")
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        color: ThemeManager.accent
                        font.family: BreloTheme.uiFont
                        font.pixelSize: BreloTheme.fontCallout
                        font.weight: Font.Medium
                    }
                }
                onClicked: {
                    vm.openAddMembers()
                    root.showAddSheet = true
                }
                HoverHandler { cursorShape: Qt.PointingHandCursor }
            }

            // The file has a Loader of its own component below, and Qt 6.4's
            // Loader refuses components bound to their file (pragma
            // ComponentBehavior: Bound), the one way qmllint accepts ids from
            // outside a component: the rows look the view up at run time.
            Repeater {
                model: vm.members
                delegate: FocusScope {
                    id: member
                    required property string userId
                    required property string title
                    required property string username
                    required property string avatarUrl
                    required property string initial
                    required property bool isAdmin
                    required property bool isSelf
                    readonly property bool hasMenu: vm.isAdmin && !isSelf // qmllint disable unqualified
                    objectName: "memberRow_" + userId
                    Layout.fillWidth: true
                    implicitHeight: 60
                    activeFocusOnTab: true

                    function showMenu(x, y) {
                        if (!hasMenu)
                            return
                        // qmllint disable unqualified
                        memberMenu.userId = userId
                        memberMenu.memberIsAdmin = isAdmin
                        memberMenu.openAt(member, x, y)
                        // qmllint enable unqualified
                    }
                    CardBackground { anchors.fill: parent; focused: member.activeFocus }
                    BreloFocusRing { radius: 15 }
                    TapHandler {
                        gesturePolicy: TapHandler.ReleaseWithinBounds
                        acceptedButtons: Qt.RightButton
                        onTapped: member.showMenu(point.position.x, point.position.y)
                    }
                    TapHandler {
                        gesturePolicy: TapHandler.ReleaseWithinBounds
                        acceptedButtons: Qt.LeftButton
                        onLongPressed: member.showMenu(point.position.x, point.position.y)
                    }
                    Keys.onPressed: (event) => {
                        if (event.key === Qt.Key_Menu) {
                            member.showMenu(56, member.height / 2)
                            event.accepted = true
                        }
                    }
                    RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: BreloTheme.space7
                        anchors.rightMargin: BreloTheme.space7
                        spacing: BreloTheme.space6
                        ContactAvatar {
                            source: member.avatarUrl
                            initial: member.initial
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: BreloTheme.space1
                            Text {
                                objectName: "memberName"
                                Layout.fillWidth: true
                                text: member.isSelf ? qsTrId("you") : member.title
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                color: BreloTheme.text
                                font.family: BreloTheme.uiFont
                                font.pixelSize: BreloTheme.fontCallout
                                font.weight: Font.Medium
                            }
                            Text {
                                Layout.fillWidth: true
                                visible: member.username.length > 0
                                text: "@" + member.username
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                color: BreloTheme.textSecondary
                                font.family: BreloTheme.uiFont
                                font.pixelSize: BreloTheme.fontSubhead
                            }
                        }
                        Rectangle {
                            objectName: "adminBadge"
                            visible: member.isAdmin
                            implicitWidth: badgeText.implicitWidth + 16
                            implicitHeight: badgeText.implicitHeight + 6
                            radius: height / 2
                            color: Qt.rgba(ThemeManager.accent.r, ThemeManager.accent.g, ThemeManager.accent.b, 0.15)
                            Text {
                                id: badgeText
                                anchors.centerIn: parent
                                text: qsTrId("admin")
                                textFormat: Text.PlainText
                                color: ThemeManager.accent
                                font.family: BreloTheme.uiFont
                                font.pixelSize: BreloTheme.fontCaption
                                font.weight: Font.DemiBold
                            }
                        }
                    }
                }
            }

            // Leave.
            T.AbstractButton {
                id: leave
                objectName: "leaveGroupButton"
                Accessible.name: qsTrId("leave_group")
                Layout.fillWidth: true
                Layout.topMargin: BreloTheme.space8
                implicitHeight: 50
                enabled: !vm.isLeaving
                background: BreloGlass { variant: "clear"; radius: 14; interactive: true; hovered: leave.hovered; pressed: leave.down }
                BreloFocusRing { radius: 17 }
                contentItem: Text {
                    text: qsTrId("leave_group")
                    textFormat: Text.PlainText
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    color: BreloTheme.destructive
                    opacity: leave.enabled ? 1 : 0.5
                    font.family: BreloTheme.uiFont
                    font.pixelSize: BreloTheme.fontCallout
                    font.weight: Font.DemiBold
                }
                onClicked: vm.leave()
                HoverHandler { cursorShape: Qt.PointingHandCursor }
            }
            Text {
                objectName: "leaveFailedLine"
                Layout.fillWidth: true
                visible: vm.leaveFailed
                text: qsTrId("leave_group_failed")
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                color: BreloTheme.destructive
                font.family: BreloTheme.uiFont
                font.pixelSize: BreloTheme.fontSubhead
            }
        }
    }

    ContactsMenu {
        id: memberMenu
        objectName: "memberMenu"
        property string userId
        property bool memberIsAdmin: false
        entries: memberIsAdmin
                 ? [ { action: "demote", text: qsTrId("dismiss_admin"), symbol: "person.badge.minus", destructive: false },
                     { action: "remove", text: qsTrId("remove_from_group"), symbol: "person.fill.xmark", destructive: true } ]
                 : [ { action: "promote", text: qsTrId("make_admin"), symbol: "star", destructive: false },
                     { action: "remove", text: qsTrId("remove_from_group"), symbol: "person.fill.xmark", destructive: true } ]
        onTriggered: (action) => {
            if (action === "demote")
                vm.setRole(userId, "member")
            else if (action === "promote")
                vm.setRole(userId, "admin")
            else if (action === "remove")
                vm.removeMember(userId)
        }
    }

    ContactsAlert {
        id: renameAlert
        objectName: "renameGroupAlert"
        title: qsTrId("rename_group")
        hasField: true
        placeholder: qsTrId("group_name")
        confirmText: qsTrId("save")
        cancelText: qsTrId("cancel")
        onAccepted: {
            vm.renameText = text
            vm.confirmRename()
        }
    }

    ContactsAlert {
        id: dialogUnavailableAlert
        objectName: "fileDialogUnavailableAlert"
        title: qsTrId("group")
        message: qsTrId("file_dialog_unavailable")
        confirmText: "OK"
    }

    BreloFileDialog {
        id: pictureDialog
        title: qsTrId("group")
        hostShown: root.visible
        onPicked: (files) => vm.pickPicture(files[0])
    }

    BreloSheet {
        id: addSheet
        objectName: "addMemberSheet"
        width: Math.min(root.width - 32, 520)
        height: Math.min(root.height - 48, 680)
        onClosed: root.showAddSheet = false
        // Qt 6.4's Loader refuses components bound to their file (pragma
        // ComponentBehavior: Bound), the one way qmllint accepts ids from outside
        // a component: the view is looked up at run time.
        contentItem: Loader {
            active: addSheet.visible && vm.addMemberSheet !== null
            sourceComponent: AddGroupMemberSheet {
                // qmllint disable unqualified
                viewModel: vm.addMemberSheet
                onCloseRequested: addSheet.close()
                // qmllint enable unqualified
            }
        }
    }
    onShowAddSheetChanged: showAddSheet ? addSheet.open() : addSheet.close()
}
