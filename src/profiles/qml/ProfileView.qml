import QtQuick
import QtQuick.Controls.Basic as C
import QtQuick.Layouts
import QtQuick.Templates as T
import Brelo.Chat
import Brelo.Contacts
import Brelo.Folders
import Brelo.Media
import Brelo.Platform
import Brelo.Profiles
import Brelo.Session
import Brelo.Settings
import Brelo.Style

// The settings tab's root: the own profile (picture, name, user name, bio,
// e-mail), the own profile as others see it, the notifications and haptics
// switches, the privacy, folder, appearance and language screens on the
// tab's own stack, the profile editor, sign-out and account deletion. It
// pushes the wallet screen whenever the shell asks for it.
Item {
    id: root
    objectName: "profileView"
    property ScreenNavigator navigator: null
    property var chatService: ChatEngine.service
    readonly property alias viewModel: vm
    property bool showEditProfile: false

    // The settings screens go on the tab's own stack, under the hub's title.
    function openSetting(component, properties) {
        if (root.navigator)
            root.navigator.push(component.get(), properties || {}, "", false)
    }
    function pushUserProfile(userId) {
        if (root.navigator)
            root.navigator.push(userProfileScreen.get(), { userId: userId }, "user:" + userId, true, true)
    }

    ProfileViewModel {
        id: vm
        authService: AuthService
        walletPushRequest: AppState.walletPushRequest
        onWalletRequested: if (root.navigator) root.navigator.push(walletScreen.get(), {}, "wallet", true, true)
    }

    // The screens this one opens are compiled when first opened (or after
    // the window's first frame).
    DeferredComponent { id: walletScreen; source: "qrc:/Brelo/Profiles/WalletView.qml" }
    DeferredComponent { id: userProfileScreen; source: "qrc:/Brelo/Profiles/UserProfileView.qml" }
    DeferredComponent { id: privacyScreen; source: "qrc:/Brelo/Settings/PrivacyView.qml" }
    DeferredComponent { id: foldersScreen; source: "qrc:/Brelo/Folders/FoldersSettingsView.qml" }
    DeferredComponent { id: appearanceScreen; source: "qrc:/Brelo/Settings/AppearanceView.qml" }
    DeferredComponent { id: languageScreen; source: "qrc:/Brelo/Settings/LanguageSettingsView.qml" }

    Rectangle { anchors.fill: parent; color: ThemeManager.background }

    component MenuRow: T.AbstractButton {
        id: row
        property string symbol
        property color tint: ThemeManager.accent
        property string title
        Accessible.name: title
        width: parent ? parent.width : implicitWidth
        implicitHeight: 40
        HoverHandler { cursorShape: Qt.PointingHandCursor }
        BreloFocusRing { margin: -1; radius: 9 }
        background: Rectangle { radius: 8; color: Qt.rgba(1, 1, 1, row.down ? 0.06 : (row.hovered ? 0.03 : 0)) }
        contentItem: RowLayout {
            spacing: BreloTheme.space6
            TintedIcon { symbol: row.symbol; tint: row.tint }
            Text {
                Layout.fillWidth: true
                text: row.title
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: BreloTheme.text
                font.family: BreloTheme.uiFont
                font.pixelSize: BreloTheme.fontBody
            }
            BreloIcon { symbol: "chevron.right"; size: 11; color: BreloTheme.textSecondary; opacity: 0.4 }
        }
    }
    component TintedIcon: Rectangle {
        property string symbol
        property color tint
        Layout.preferredWidth: 26
        Layout.preferredHeight: 26
        width: 26
        height: 26
        radius: 7
        color: Qt.rgba(tint.r, tint.g, tint.b, 0.18)
        BreloIcon { anchors.centerIn: parent; symbol: parent.symbol; size: 14; color: parent.tint }
    }
    component ToggleRow: T.Switch {
        id: toggle
        property string symbol
        property color tint
        property string title
        Accessible.name: title
        width: parent ? parent.width : implicitWidth
        implicitHeight: 38
        padding: 0
        HoverHandler { cursorShape: Qt.PointingHandCursor }
        BreloFocusRing { margin: -1; radius: 9 }
        contentItem: RowLayout {
            spacing: BreloTheme.space6
            TintedIcon { symbol: toggle.symbol; tint: toggle.tint }
            Text {
                Layout.fillWidth: true
                text: toggle.title
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: BreloTheme.text
                font.family: BreloTheme.uiFont
                font.pixelSize: BreloTheme.fontBody
            }
            Item { Layout.preferredWidth: 44 }
        }
        indicator: Rectangle {
            x: toggle.width - width
            anchors.verticalCenter: parent.verticalCenter
            width: 40
            height: 24
            radius: 12
            color: toggle.checked ? ThemeManager.accent : Qt.rgba(1, 1, 1, 0.14)
            Behavior on color { ColorAnimation { duration: 150 } }
            Rectangle {
                x: toggle.checked ? parent.width - width - 2 : 2
                anchors.verticalCenter: parent.verticalCenter
                width: 20
                height: 20
                radius: 10
                color: "white"
                Behavior on x { NumberAnimation { duration: 150; easing.type: Easing.OutCubic } }
            }
        }
    }

    Flickable {
        id: flick
        objectName: "profileScroll"
        anchors.fill: parent
        contentWidth: width
        // Room below the last button for the tab bar floating over the tab.
        contentHeight: column.implicitHeight + 24 + 110
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        C.ScrollBar.vertical: C.ScrollBar { policy: C.ScrollBar.AsNeeded }

        Column {
            id: column
            // At most 640 px, centred in wide windows.
            width: Math.min(flick.width - 48, 640)
            x: (flick.width - width) / 2
            y: 24

            // The tab's title with "edit" at its trailing end.
            Item {
                width: parent.width
                height: 44
                Text {
                    objectName: "tabTitle"
                    anchors.left: parent.left
                    anchors.right: editButton.left
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTrId("settings")
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.family: BreloTheme.uiFont
                    font.pixelSize: BreloTheme.fontDisplayLarge
                    font.weight: Font.Bold
                    font.letterSpacing: -0.8
                    color: BreloTheme.text
                }
                T.AbstractButton {
                    id: editButton
                    objectName: "editButton"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    implicitWidth: contentItem.implicitWidth + 16
                    implicitHeight: 32
                    onClicked: root.showEditProfile = true
                    Accessible.name: qsTrId("edit")
                    HoverHandler { cursorShape: Qt.PointingHandCursor }
                    BreloFocusRing { radius: 15 }
                    contentItem: Text {
                        text: qsTrId("edit")
                        textFormat: Text.PlainText
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        color: ThemeManager.accent
                        opacity: editButton.down ? 0.6 : 1
                        font.family: BreloTheme.uiFont
                        font.pixelSize: BreloTheme.fontBody
                    }
                }
            }
            Item { width: 1; height: 12 }

            // ---- header
            Column {
                objectName: "profileHeader"
                width: parent.width
                spacing: BreloTheme.space4
                ProfileAvatar {
                    objectName: "profileAvatar"
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 100
                    height: 100
                    source: vm.avatarUrl
                    initial: vm.initial
                }
                Text {
                    objectName: "profileName"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: vm.displayName
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: BreloTheme.text
                    font.family: BreloTheme.uiFont
                    font.pixelSize: BreloTheme.fontLargeTitle
                    font.weight: Font.Bold
                }
                Text {
                    objectName: "profileUsername"
                    width: parent.width
                    visible: vm.hasUsername
                    horizontalAlignment: Text.AlignHCenter
                    text: "@" + vm.username
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: ThemeManager.accent
                    font.family: BreloTheme.monoFont
                    font.pixelSize: BreloTheme.fontBody
                }
                Text {
                    objectName: "profileBio"
                    width: parent.width
                    visible: vm.bio.length > 0
                    topPadding: BreloTheme.space2
                    horizontalAlignment: Text.AlignHCenter
                    text: vm.bio
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: BreloTheme.textSecondary
                    font.family: BreloTheme.uiFont
                    font.pixelSize: BreloTheme.fontSubhead
                }
            }
            Item { width: 1; height: 20 }

            // ---- details card
            SettingsCard {
                objectName: "detailsCard"
                visible: vm.detailRows.length > 0
                Repeater {
                    model: vm.detailRows
                    delegate: Column {
                        id: detail
                        required property var modelData
                        objectName: "detail_" + modelData.titleKey
                        width: parent.width
                        SettingsDivider { objectName: "detailDivider"; visible: detail.modelData.dividerBefore; inset: 34 }
                        RowLayout {
                            width: parent.width
                            height: 38
                            spacing: BreloTheme.space6
                            BreloIcon {
                                Layout.preferredWidth: 22
                                symbol: detail.modelData.icon
                                size: 16
                                color: ThemeManager.accent
                            }
                            Text {
                                text: qsTrId(detail.modelData.titleKey)
                                textFormat: Text.PlainText
                                color: BreloTheme.textSecondary
                                font.family: BreloTheme.uiFont
                                font.pixelSize: BreloTheme.fontSubhead
                            }
                            Text {
                                objectName: "detailValue"
                                Layout.fillWidth: true
                                horizontalAlignment: Text.AlignRight
                                text: detail.modelData.value
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                color: BreloTheme.text
                                font.family: BreloTheme.uiFont
                                font.pixelSize: BreloTheme.fontSubhead
                            }
                        }
                    }
                }
            }
            Item { width: 1; height: 20; visible: vm.detailRows.length > 0 }

            // ---- account card
            SettingsCard {
                objectName: "accountCard"
                visible: vm.hasCurrentUser
                MenuRow {
                    objectName: "viewProfileRow"
                    symbol: "person.crop.circle"
                    title: qsTrId("view_profile")
                    onClicked: root.pushUserProfile(vm.userId)
                }
            }
            Item { width: 1; height: 12; visible: vm.hasCurrentUser }

            // ---- settings card
            SettingsCard {
                objectName: "settingsCard"
                ToggleRow {
                    objectName: "notificationsSwitch"
                    symbol: "bell"
                    tint: "#FF453A"
                    title: qsTrId("notifications")
                    checked: vm.notificationsEnabled
                    onToggled: vm.notificationsEnabled = checked
                }
                SettingsDivider { inset: 38 }
                ToggleRow {
                    objectName: "hapticsSwitch"
                    symbol: "hand.tap"
                    tint: "#FFD60A"
                    title: qsTrId("haptics")
                    checked: vm.hapticsEnabled
                    onToggled: vm.hapticsEnabled = checked
                }
                SettingsDivider { inset: 38 }
                MenuRow {
                    objectName: "privacyRow"
                    symbol: "lock.shield"
                    tint: "#30D158"
                    title: qsTrId("privacy")
                    onClicked: root.openSetting(privacyScreen)
                }
                SettingsDivider { inset: 38 }
                MenuRow {
                    objectName: "foldersRow"
                    symbol: "folder"
                    tint: "#0A84FF"
                    title: qsTrId("folders")
                    onClicked: root.openSetting(foldersScreen, { chatService: root.chatService })
                }
                SettingsDivider { inset: 38 }
                MenuRow {
                    objectName: "appearanceRow"
                    symbol: "paintbrush"
                    tint: "#BF5AF2"
                    title: qsTrId("appearance")
                    onClicked: root.openSetting(appearanceScreen)
                }
                SettingsDivider { inset: 38 }
                MenuRow {
                    objectName: "languageRow"
                    symbol: "globe"
                    tint: "#64D2FF"
                    title: qsTrId("language")
                    onClicked: root.openSetting(languageScreen)
                }
            }
            Item { width: 1; height: 20 }

            BreloOutlineButton {
                objectName: "signOutButton"
                width: parent.width
                text: qsTrId("sign_out")
                onClicked: vm.signOut()
            }
            Item { width: 1; height: 16 }

            T.AbstractButton {
                id: deleteButton
                objectName: "deleteAccountButton"
                width: parent.width
                implicitHeight: 44
                enabled: !vm.isDeleting
                onClicked: vm.requestDelete()
                Accessible.name: qsTrId("delete_account")
                HoverHandler { cursorShape: deleteButton.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor }
                BreloFocusRing { radius: 15 }
                contentItem: Item {
                    Text {
                        anchors.centerIn: parent
                        visible: !vm.isDeleting
                        text: qsTrId("delete_account")
                        textFormat: Text.PlainText
                        color: "#FF453A"
                        opacity: deleteButton.down ? 0.6 : 1
                        font.family: BreloTheme.uiFont
                        font.pixelSize: BreloTheme.fontBody
                    }
                    BusyDots {
                        objectName: "deleteSpinner"
                        anchors.centerIn: parent
                        visible: vm.isDeleting
                        color: "#FF453A"
                    }
                }
            }
        }
    }

    // Over the whole hub while audio is current.
    NowPlayingBarOverlay {}

    ContactsAlert {
        id: deleteConfirm
        objectName: "deleteConfirmAlert"
        title: qsTrId("delete_account_confirm_title")
        message: qsTrId("delete_account_confirm_message")
        confirmText: qsTrId("delete_account")
        cancelText: qsTrId("cancel")
        destructive: true
        onAccepted: vm.confirmDelete()
        onRejected: vm.cancelDelete()
    }
    Connections {
        target: vm
        function onDeleteStateChanged() {
            if (vm.showDeleteConfirm && !deleteConfirm.opened)
                deleteConfirm.open()
            if (vm.hasDeleteError && !deleteError.opened)
                deleteError.open()
        }
    }
    // Closes only by its "OK".
    ContactsAlert {
        id: deleteError
        objectName: "deleteErrorAlert"
        title: qsTrId("error")
        message: vm.deleteError
        confirmText: "OK"
        closePolicy: T.Popup.NoAutoClose
        onAccepted: vm.dismissDeleteError()
    }

    EditProfileView {
        id: editor
        objectName: "editProfileSheet"
        onClosed: root.showEditProfile = false
    }
    onShowEditProfileChanged: showEditProfile ? editor.open() : editor.close()
}
