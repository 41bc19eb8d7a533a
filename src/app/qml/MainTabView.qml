import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Brelo.Core

// The signed-in shell: the three main tabs under one tab bar. A long press
// (or a right click) on the settings tab opens the account switcher, whose
// add row opens the sign-in of a further account. The tab contents are
// placeholders for now.
Item {
    id: root
    objectName: "mainTabView"

    function tr(key) { return L10n.language.length >= 0 ? L10n.localized(key) : key }

    readonly property var tabs: [
        { tab: AppState.Contacts, titleKey: "contacts", symbol: "person.2" },
        { tab: AppState.Chats, titleKey: "tab_chats", symbol: "bubble.left.and.bubble.right" },
        { tab: AppState.Profile, titleKey: "settings", symbol: "gearshape" }
    ]

    function openAccountSwitcher() { switcher.open() }

    // Tab contents
    Item {
        anchors.fill: parent
        anchors.bottomMargin: tabBar.height + 24

        Repeater {
            model: root.tabs
            delegate: Item {
                required property var modelData
                anchors.fill: parent
                visible: AppState.selectedTab === modelData.tab

                ColumnLayout {
                    anchors.centerIn: parent
                    width: Math.min(parent.width - 48, 360)
                    spacing: 14

                    BreloIcon {
                        Layout.alignment: Qt.AlignHCenter
                        symbol: modelData.symbol
                        size: 44
                        color: BreloTheme.textMuted
                    }
                    Text {
                        Layout.fillWidth: true
                        text: root.tr(modelData.titleKey)
                        textFormat: Text.PlainText
                        horizontalAlignment: Text.AlignHCenter
                        font.family: BreloTheme.uiFont
                        font.pixelSize: 22
                        font.weight: Font.Bold
                        font.letterSpacing: -0.5
                        color: BreloTheme.text
                    }

                    // The signed-in account, with a way out (settings tab only).
                    BreloCard {
                        visible: modelData.tab === AppState.Profile
                        Layout.fillWidth: true
                        Layout.topMargin: 10
                        contentItem: RowLayout {
                            spacing: 12
                            AccountAvatar {
                                initial: AuthService.currentUserDisplayName.length > 0
                                         ? AuthService.currentUserDisplayName.charAt(0).toUpperCase() : ""
                            }
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 1
                                Text {
                                    objectName: "currentUserName"
                                    Layout.fillWidth: true
                                    text: AuthService.currentUserDisplayName
                                    textFormat: Text.PlainText
                                    elide: Text.ElideRight
                                    font.family: BreloTheme.uiFont
                                    font.pixelSize: 15
                                    font.weight: Font.Medium
                                    color: BreloTheme.text
                                }
                                Text {
                                    Layout.fillWidth: true
                                    visible: text.length > 0
                                    text: AuthService.currentUserEmail
                                    textFormat: Text.PlainText
                                    elide: Text.ElideRight
                                    font.family: BreloTheme.uiFont
                                    font.pixelSize: 12
                                    color: BreloTheme.textSecondary
                                }
                            }
                        }
                    }
                    BreloOutlineButton {
                        objectName: "signOutButton"
                        visible: modelData.tab === AppState.Profile
                        Layout.fillWidth: true
                        text: root.tr("sign_out")
                        onClicked: AuthService.signOut()
                    }
                }
            }
        }
    }

    // Tab bar
    Item {
        id: tabBar
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 16
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(parent.width - 32, 380)
        height: 62

        BreloGlass { anchors.fill: parent; variant: "regular"; radius: 31 }

        RowLayout {
            anchors.fill: parent
            anchors.margins: 5
            spacing: 4
            Repeater {
                model: root.tabs
                delegate: T.AbstractButton {
                    id: tabButton
                    required property var modelData
                    objectName: "tab_" + modelData.titleKey
                    readonly property bool selected: AppState.selectedTab === modelData.tab
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    onClicked: AppState.selectedTab = modelData.tab
                    onPressAndHold: if (modelData.tab === AppState.Profile) root.openAccountSwitcher()
                    HoverHandler { cursorShape: Qt.PointingHandCursor }
                    TapHandler {
                        acceptedButtons: Qt.RightButton
                        onTapped: if (tabButton.modelData.tab === AppState.Profile) root.openAccountSwitcher()
                    }
                    background: Rectangle {
                        radius: height / 2
                        color: tabButton.selected ? Qt.rgba(1, 1, 1, 0.09) : (tabButton.hovered ? Qt.rgba(1, 1, 1, 0.04) : "transparent")
                        Behavior on color { ColorAnimation { duration: 150 } }
                    }
                    contentItem: ColumnLayout {
                        spacing: 3
                        BreloIcon {
                            Layout.alignment: Qt.AlignHCenter
                            Layout.topMargin: 2
                            symbol: tabButton.modelData.symbol
                            size: 22
                            color: tabButton.selected ? ThemeManager.accent : BreloTheme.textSecondary
                        }
                        Text {
                            Layout.fillWidth: true
                            text: root.tr(tabButton.modelData.titleKey)
                            textFormat: Text.PlainText
                            horizontalAlignment: Text.AlignHCenter
                            elide: Text.ElideRight
                            font.family: BreloTheme.uiFont
                            font.pixelSize: 11
                            font.weight: Font.Medium
                            color: tabButton.selected ? ThemeManager.accent : BreloTheme.textSecondary
                        }
                    }
                }
            }
        }
    }

    BreloSheet {
        id: switcher
        objectName: "accountSwitcher"
        width: Math.min(root.width - 32, 420)
        height: switcherContent.implicitHeight
        contentItem: AccountSwitcherSheet {
            id: switcherContent
            onCloseRequested: switcher.close()
            onAddAccountRequested: addAccount.open()
        }
    }

    AddAccountSheet {
        id: addAccount
        objectName: "addAccountSheet"
    }
}
