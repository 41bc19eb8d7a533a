pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Layouts
import Brelo.Platform
import Brelo.Session
import Brelo.Settings
import Brelo.Style

// Privacy and security: the passcode, blocked users and automatic deletion;
// the sign-in e-mail; who may see or do what. Every choice is made on its own
// list, pushed on the settings tab's stack.
SettingsScreen {
    id: root
    title: qsTrId("privacy")
    property alias authService: vm.authService
    property alias passcode: vm.passcode
    readonly property alias model: vm
    // The settings tab's navigator, which opens each choice's list.
    property ScreenNavigator navigator: null

    PrivacyViewModel {
        id: vm
        authService: AuthService
    }

    // Counted again each time the screen appears.
    Component.onCompleted: vm.refreshBlockedCount()
    onVisibleChanged: if (visible) vm.refreshBlockedCount()

    function open(component, properties) {
        if (root.navigator)
            root.navigator.push(component, properties || {}, "", false)
    }

    SettingsCard {
        objectName: "securityCard"
        SettingsNavRow {
            objectName: "passcodeRow"
            symbol: "lock.fill"
            tint: "#8E8E93"
            title: qsTrId("passcode")
            value: vm.passcodeValue
            onClicked: root.open(root.passcodeScreen)
        }
        SettingsDivider { inset: 38 }
        SettingsNavRow {
            objectName: "blockedRow"
            symbol: "nosign"
            tint: "#FF453A"
            title: qsTrId("blocked_list")
            value: vm.blockedCount > 0 ? String(vm.blockedCount) : ""
            onClicked: root.open(root.blockedScreen)
        }
        SettingsDivider { inset: 38 }
        SettingsNavRow {
            objectName: "autodeleteRow"
            symbol: "timer"
            tint: "#FF9F0A"
            title: qsTrId("auto_delete")
            value: vm.autodeleteValue
            onClicked: root.open(root.optionScreen, {
                titleKey: "auto_delete", storageKey: "autodelete", defaultValue: "off", options: vm.autodeleteOptions })
        }
    }

    Column {
        width: Math.min(parent.width, 640)
        x: (parent.width - width) / 2
        spacing: BreloTheme.space3
        SettingsCard {
            objectName: "emailCard"
            verticalPadding: BreloTheme.space4
            RowLayout {
                width: parent.width
                spacing: BreloTheme.space6
                BreloIcon {
                    Layout.preferredWidth: 22
                    symbol: "at"
                    size: 18
                    color: ThemeManager.accent
                }
                Text {
                    text: qsTrId("login_email")
                    textFormat: Text.PlainText
                    font.family: BreloTheme.uiFont
                    font.pixelSize: BreloTheme.fontSubhead
                    color: BreloTheme.textSecondary
                }
                Text {
                    objectName: "emailValue"
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignRight
                    text: vm.email
                    textFormat: Text.PlainText
                    elide: Text.ElideMiddle
                    maximumLineCount: 1
                    font.family: BreloTheme.uiFont
                    font.pixelSize: BreloTheme.fontSubhead
                    color: BreloTheme.text
                }
            }
        }
        Text {
            x: 4
            width: parent.width - 8
            text: qsTrId("login_email_caption")
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.family: BreloTheme.uiFont
            font.pixelSize: BreloTheme.fontCaption
            color: BreloTheme.textSecondary
        }
    }

    Column {
        width: Math.min(parent.width, 640)
        x: (parent.width - width) / 2
        spacing: BreloTheme.space4
        Text {
            x: 4
            width: parent.width - 8
            text: qsTrId("privacy_section")
            textFormat: Text.PlainText
            font.family: BreloTheme.uiFont
            font.pixelSize: BreloTheme.fontFootnote
            font.weight: Font.Medium
            color: BreloTheme.textSecondary
        }
        SettingsCard {
            id: privacyCard
            objectName: "privacyCard"
            Repeater {
                model: vm.visibilityRows
                Column {
                    id: visibilityRow
                    required property var modelData
                    required property int index
                    width: privacyCard.rowWidth
                    SettingsDivider { visible: visibilityRow.index > 0; inset: 38 }
                    SettingsNavRow {
                        objectName: "visibilityRow_" + visibilityRow.modelData.storageKey
                        symbol: visibilityRow.modelData.icon
                        tint: visibilityRow.modelData.tint
                        title: qsTrId(visibilityRow.modelData.titleKey)
                        value: visibilityRow.modelData.value
                        onClicked: root.open(root.optionScreen, {
                            titleKey: visibilityRow.modelData.titleKey, storageKey: visibilityRow.modelData.storageKey,
                            defaultValue: "everybody", options: vm.visibilityOptions })
                    }
                }
            }
        }
    }

    // The choices' screens, by their addresses: the navigator builds them in a
    // context of its own, where Qt 6.4 refuses a component bound to this file.
    readonly property Component passcodeScreen: Qt.createComponent("PasscodeSettingsView.qml", Component.PreferSynchronous, root)
    readonly property Component blockedScreen: Qt.createComponent("BlockedUsersView.qml", Component.PreferSynchronous, root)
    readonly property Component optionScreen: Qt.createComponent("PrivacyOptionView.qml", Component.PreferSynchronous, root)
}
