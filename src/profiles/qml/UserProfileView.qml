import QtQuick
import QtQuick.Controls.Basic as C
import QtQuick.Layouts
import QtQuick.Shapes
import QtQuick.Templates as T
import Brelo.Chat
import Brelo.Contacts
import Brelo.Conversation
import Brelo.Media
import Brelo.Platform
import Brelo.Profiles
import Brelo.Session
import Brelo.Style

// One user's profile: banner, picture, names, bio and presence as fetched,
// the message and contact buttons (not on the own profile), and the photos,
// files and links of the private chat. Loaded again on every appearance;
// the spinner shows only before the first load has ended.
Item {
    id: root
    // A row of content centred in a button, as wide and tall as the row.
    component CenteredRow: Item {
        default property alias content: row.data
        property alias spacing: row.spacing
        implicitWidth: row.implicitWidth
        implicitHeight: row.implicitHeight
        Row {
            id: row
            anchors.centerIn: parent
        }
    }
    objectName: "userProfileView"
    property string userId
    property var chatService: ChatEngine.service
    property var contactsStore: ContactsStore
    property ScreenNavigator navigator: null
    readonly property alias viewModel: vm
    readonly property string title: ""
    // The banner runs under the stack's bar, which draws no background here.
    readonly property bool navigationBarOverlaps: true


    UserProfileViewModel {
        id: vm
        chatService: root.chatService
        authService: AuthService
        contacts: root.contactsStore
        userId: root.userId
        hasNavigator: root.navigator !== null
        navigator: root.navigator
        // The shell's conversation screen outlives this one.
        chatScreen: Screens.conversation || liveChat.component
        onContactNameRequested: (prefill) => {
            nameAlert.text = prefill
            nameAlert.open()
        }
        onOpenUrlRequested: (url) => Qt.openUrlExternally(url)
    }
    // Its own conversation screen only where the shell hands none down.
    DeferredComponent {
        id: liveChat
        source: "qrc:/Brelo/Conversation/LiveChatView.qml"
        Component.onCompleted: if (!Screens.conversation) get()
    }

    // Every showing: on first completion and each time the screen is uncovered.
    readonly property real frameX: parent && parent.parent ? parent.parent.x : 0
    property bool shownOnScreen: visible && Math.abs(frameX) < 1
    onShownOnScreenChanged: if (shownOnScreen) vm.appear()
    Component.onCompleted: if (shownOnScreen) vm.appear()

    Rectangle { anchors.fill: parent; color: ThemeManager.background }

    BusyDots {
        objectName: "profileSpinner"
        anchors.centerIn: parent
        visible: vm.isLoading
        color: ThemeManager.accent
    }
    Text {
        objectName: "userNotFound"
        anchors.centerIn: parent
        visible: !vm.isLoading && !vm.hasUser
        text: qsTrId("user_not_found")
        textFormat: Text.PlainText
        color: BreloTheme.textSecondary
        font.family: BreloTheme.uiFont
        font.pixelSize: BreloTheme.fontBody
    }

    Flickable {
        id: flick
        objectName: "userProfileScroll"
        anchors.fill: parent
        visible: !vm.isLoading && vm.hasUser
        contentWidth: width
        contentHeight: column.implicitHeight
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        C.ScrollBar.vertical: C.ScrollBar { policy: C.ScrollBar.AsNeeded }

        Column {
            id: column
            width: flick.width

            // ---- banner
            Item {
                objectName: "profileBanner"
                width: parent.width
                height: 220
                clip: true
                // The accent gradient, top-leading to bottom-trailing.
                Shape {
                    anchors.fill: parent
                    visible: !banner.ready
                    ShapePath {
                        strokeWidth: -1
                        fillGradient: LinearGradient {
                            x1: 0; y1: 0
                            x2: column.width; y2: 220
                            GradientStop { position: 0; color: Qt.rgba(ThemeManager.accent.r, ThemeManager.accent.g, ThemeManager.accent.b, 0.4) }
                            GradientStop { position: 1; color: Qt.rgba(ThemeManager.accent.r, ThemeManager.accent.g, ThemeManager.accent.b, 0.1) }
                        }
                        PathLine { x: column.width; y: 0 }
                        PathLine { x: column.width; y: 220 }
                        PathLine { x: 0; y: 220 }
                        PathLine { x: 0; y: 0 }
                    }
                }
                CachedAsyncImage {
                    id: banner
                    objectName: "bannerImage"
                    anchors.fill: parent
                    url: vm.bannerUrl
                    visible: String(vm.bannerUrl).length > 0
                    fillMode: PaintedPicture.Fill
                }
            }

            // ---- card, at most 640 px wide and centred
            Column {
                id: card
                objectName: "profileCard"
                width: Math.min(parent.width - 32, 640)
                x: (parent.width - width) / 2
                topPadding: BreloTheme.space8
                spacing: BreloTheme.space6

                RowLayout {
                    width: parent.width
                    spacing: BreloTheme.space7
                    ProfileAvatar {
                        objectName: "userAvatar"
                        Layout.preferredWidth: 72
                        Layout.preferredHeight: 72
                        source: vm.avatarUrl
                        initial: vm.initial
                        tintOpacity: 0.25
                        letterSize: 28
                    }
                    Column {
                        Layout.fillWidth: true
                        spacing: BreloTheme.space1
                        Text {
                            objectName: "userName"
                            width: parent.width
                            text: vm.displayName
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            color: BreloTheme.text
                            font.family: BreloTheme.uiFont
                            font.pixelSize: BreloTheme.fontTitle2
                            font.weight: Font.Bold
                        }
                        Text {
                            objectName: "userHandle"
                            width: parent.width
                            visible: vm.username.length > 0
                            text: "@" + vm.username
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            color: BreloTheme.textSecondary
                            font.family: BreloTheme.uiFont
                            font.pixelSize: BreloTheme.fontSubhead
                        }
                    }
                    T.AbstractButton {
                        id: messageButton
                        objectName: "messageButton"
                        Accessible.name: qsTrId(vm.messageButtonKey)
                        Layout.leftMargin: BreloTheme.space4
                        visible: !vm.isSelf
                        enabled: !vm.isOpeningChat
                        implicitWidth: contentItem.implicitWidth + 32
                        implicitHeight: contentItem.implicitHeight + 16
                        onClicked: vm.openChat()
                        HoverHandler { cursorShape: Qt.PointingHandCursor }
                        BreloFocusRing {}
                        background: Rectangle {
                            radius: height / 2
                            color: Qt.rgba(1, 1, 1, messageButton.hovered ? 0.05 : 0)
                            border.width: 1.5
                            border.color: BreloTheme.borderHover
                        }
                        contentItem: CenteredRow {
                            spacing: BreloTheme.space3
                            BusyDots {
                                objectName: "messageSpinner"
                                visible: vm.isOpeningChat
                                size: 16
                                color: BreloTheme.text
                                anchors.verticalCenter: parent.verticalCenter
                            }
                            Text {
                                objectName: "messageButtonText"
                                text: qsTrId(vm.messageButtonKey)
                                textFormat: Text.PlainText
                                color: BreloTheme.text
                                font.family: BreloTheme.uiFont
                                font.pixelSize: BreloTheme.fontSubhead
                                font.weight: Font.Bold
                            }
                        }
                    }
                }

                Text {
                    objectName: "userBio"
                    width: parent.width
                    visible: vm.bio.length > 0
                    text: vm.bio
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: BreloTheme.text
                    font.family: BreloTheme.uiFont
                    font.pixelSize: BreloTheme.fontBody
                }

                Row {
                    objectName: "presenceLine"
                    spacing: BreloTheme.space3
                    Rectangle {
                        visible: vm.isOnline
                        width: 6
                        height: 6
                        radius: 3
                        color: BreloTheme.green
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Text {
                        objectName: "presenceText"
                        text: vm.presenceText
                        textFormat: Text.PlainText
                        color: vm.isOnline ? BreloTheme.green : BreloTheme.textSecondary
                        font.family: BreloTheme.uiFont
                        font.pixelSize: BreloTheme.fontFootnote
                    }
                }

                T.AbstractButton {
                    id: contactButton
                    objectName: "contactButton"
                    Accessible.name: qsTrId(vm.isContact ? "in_contacts" : "add_contact")
                    width: parent.width
                    visible: !vm.isSelf
                    implicitHeight: contentItem.implicitHeight + 20
                    onClicked: vm.contactButtonTapped()
                    HoverHandler { cursorShape: Qt.PointingHandCursor }
                    BreloFocusRing {}
                    readonly property color tint: vm.isContact ? BreloTheme.textSecondary : ThemeManager.accent
                    background: Rectangle {
                        radius: height / 2
                        color: vm.isContact ? "transparent"
                                            : Qt.rgba(ThemeManager.accent.r, ThemeManager.accent.g, ThemeManager.accent.b, 0.12)
                        border.width: 1.5
                        border.color: vm.isContact ? BreloTheme.borderHover
                                                   : Qt.rgba(ThemeManager.accent.r, ThemeManager.accent.g, ThemeManager.accent.b, 0.5)
                    }
                    contentItem: CenteredRow {
                        spacing: BreloTheme.space4
                        BreloIcon {
                            anchors.verticalCenter: parent.verticalCenter
                            symbol: vm.isContact ? "person.fill.checkmark" : "person.badge.plus"
                            size: 15
                            color: contactButton.tint
                        }
                        Text {
                            objectName: "contactButtonText"
                            text: qsTrId(vm.isContact ? "in_contacts" : "add_contact")
                            textFormat: Text.PlainText
                            color: contactButton.tint
                            font.family: BreloTheme.uiFont
                            font.pixelSize: BreloTheme.fontSubhead
                            font.weight: Font.DemiBold
                        }
                    }
                }
            }

            Item { width: 1; height: 8 }
            SharedMediaSection {
                width: Math.min(parent.width, 640)
                x: (parent.width - width) / 2
                viewModel: vm
                viewport: flick
            }
            Item { width: 1; height: 40 }
        }
    }

    ContactsAlert {
        id: nameAlert
        objectName: "contactNameAlert"
        title: qsTrId("contact_name")
        message: vm.username.length > 0 ? "@" + vm.username : ""
        hasField: true
        placeholder: qsTrId("contact_name")
        confirmText: qsTrId("add_contact")
        cancelText: qsTrId("cancel")
        onAccepted: vm.addContact(text)
    }
}
