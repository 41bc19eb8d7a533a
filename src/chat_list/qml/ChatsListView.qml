import QtQuick
import QtQuick.Layouts
import Brelo.Chat
import Brelo.ChatList
import Brelo.Conversation
import Brelo.Folders
import Brelo.Media
import Brelo.Platform
import Brelo.Session
import Brelo.Style

// The chats tab: the chats in one table, or one page per folder tab with the
// folder strip at the bottom; the empty state; edit mode with its bulk bar,
// which takes the tab bar's place while edit mode lasts; row actions with
// their confirmations; the new-chat sheet; and the pushes to a conversation,
// a profile and the archive. The keyboard focus goes to the table that
// shows.
FocusScope {
    id: root
    objectName: "chatsRoot"
    property ScreenNavigator navigator: null
    readonly property alias viewModel: vm
    property var chatService: ChatEngine.service
    // Asked of the tab container: the bulk bar stands where the tab bar was.
    readonly property bool hidesTabBar: vm.editMode.isEditing

    // The table on screen: the one list, or the shown folder page's.
    function currentList() {
        if (vm.content === "list")
            return singleList
        if (vm.content === "pager") {
            const page = pager.pageItemOf(vm.folderSelection)
            return page ? page.list : null
        }
        return null
    }
    function focusCurrentList() {
        const list = currentList()
        if (list)
            list.forceActiveFocus()
    }
    // The scope itself got the focus (the tab came up, a screen over it
    // left): it goes on to the table.
    // Qt.callLater: Qt 6.4's qmllint takes it for a QJSValue property (a false
    // positive), so lines calling it switch that check off.
    onActiveFocusChanged: if (activeFocus && Window.activeFocusItem === root) Qt.callLater(focusCurrentList) // qmllint disable type
    Connections {
        target: vm
        function onStateChanged() { if (root.activeFocus) Qt.callLater(root.keepFocusOnCurrentList) } // qmllint disable type
    }
    // Content or page changed while the tab has the keyboard: the table on
    // screen takes it, unless a control of the tab (the strip, a button) has it.
    function keepFocusOnCurrentList() {
        const list = currentList()
        const focused = Window.activeFocusItem
        if (!list || list.activeFocus || !root.activeFocus)
            return
        let item = focused
        while (item && item !== root) {
            if (item.objectName.startsWith("chatsList"))
                break
            item = item.parent
        }
        if (item && item !== root)
            list.forceActiveFocus()
    }


    ChatsListViewModel {
        id: vm
        chatService: root.chatService
        authService: AuthService
        hasNavigator: root.navigator !== null
        searchText: AppState.globalSearchText
        searchScope: AppState.searchScopeName
        isSearching: AppState.isGlobalSearching
        profilePushRequest: AppState.profilePushRequest
        profilePushUserId: AppState.profilePushUserId
        onPushChat: (chatId, name) => root.navigator.push(liveChat.get(), { chatId: chatId, chatName: name }, "chat:" + chatId)
        onPushUserProfile: (userId) => root.navigator.push(Screens.userProfile || userProfile, { userId: userId }, "user:" + userId)
        onPushArchive: root.pushArchive()
    }
    Component.onCompleted: vm.appear()
    Component.onDestruction: vm.disappear()

    // The conversation screen is compiled after the first frame (or when a
    // chat is first opened), not with the list.
    DeferredComponent { id: liveChat; source: "qrc:/Brelo/Conversation/LiveChatView.qml" }
    // Until the shell hands down the profile screen.
    Component {
        id: userProfile
        StandInScreen {
            property string userId
            title: qsTrId("profile")
        }
    }
    // The archive is compiled after the first frame, or when first opened.
    DeferredComponent { id: archive; source: "qrc:/Brelo/ChatList/ArchiveView.qml" }
    function pushArchive() {
        if (root.navigator)
            root.navigator.push(archive.get(), { "chatService": root.chatService }, "archive")
    }

    Rectangle {
        anchors.fill: parent
        color: ThemeManager.background
    }

    // ---- navigation bar
    Item {
        id: navBar
        objectName: "chatsNavBar"
        width: parent.width
        height: 52
        z: 2
        Text {
            anchors.centerIn: parent
            text: qsTrId("tab_chats")  // "chats" reads as a count word ("3 chats")
            textFormat: Text.PlainText
            color: BreloTheme.text
            font.family: BreloTheme.uiFont
            font.pixelSize: BreloTheme.fontHeadline
            font.weight: Font.DemiBold
        }
        BarButton {
            objectName: "editFoldersButton"
            anchors.left: parent.left
            anchors.leftMargin: BreloTheme.space6
            anchors.verticalCenter: parent.verticalCenter
            visible: vm.showFolderEditButton
            symbol: "slider.horizontal.3"
            accessibleName: qsTrId("edit")
            onClicked: vm.editMode.isEditing = true
        }
        Row {
            anchors.right: parent.right
            anchors.rightMargin: BreloTheme.space6
            anchors.verticalCenter: parent.verticalCenter
            spacing: BreloTheme.space3
            BarButton {
                objectName: "archiveButton"
                visible: vm.showArchiveButton
                symbol: "archivebox"
                tip: qsTrId("archive")
                badge: vm.archivedUnread
                onClicked: root.pushArchive()
            }
            BarButton {
                objectName: "doneButton"
                visible: vm.editMode.isEditing
                label: qsTrId("done")
                onClicked: vm.editMode.finishEditing()
            }
            BarButton {
                objectName: "newChatButton"
                visible: !vm.editMode.isEditing
                symbol: "square.and.pencil"
                accessibleName: qsTrId("new_chat")
                onClicked: vm.showNewChat = true
            }
        }
    }

    component BarButton: BreloPlainButton {
        id: barButton
        property string symbol
        property string label
        property string tip
        property int badge: 0
        // Named by its label, else its tip; an icon without a tip needs a name.
        property string accessibleName: label.length > 0 ? label : tip
        Accessible.name: accessibleName
        implicitWidth: label.length > 0 ? labelText.implicitWidth + 20 : 36
        implicitHeight: 36
        hoverEnabled: true
        // Made at once, not deferred: the label's width sizes the button.
        contentItem: Item { // qmllint disable deferred-property-id
            BreloIcon {
                anchors.centerIn: parent
                visible: barButton.label.length === 0
                symbol: barButton.symbol
                size: 20
                color: ThemeManager.accent
            }
            Text {
                id: labelText
                anchors.centerIn: parent
                visible: barButton.label.length > 0
                // A hidden button lays no label out.
                text: barButton.visible ? barButton.label : ""
                textFormat: Text.PlainText
                color: ThemeManager.accent
                font.family: BreloTheme.uiFont
                font.pixelSize: BreloTheme.fontCallout
                font.weight: Font.DemiBold
            }
            UnreadBadge {
                visible: barButton.badge > 0
                count: barButton.badge
                x: parent.width - width / 2 - 4
                y: -2
            }
        }
        background: Rectangle {
            radius: 18
            color: barButton.hovered ? Qt.rgba(1, 1, 1, 0.06) : "transparent"
        }
        ToolTipText {
            visible: barButton.hovered && barButton.tip.length > 0
            // Laid out only while it shows.
            text: visible ? barButton.tip : ""
        }
    }
    component ToolTipText: Rectangle {
        property alias text: tipLabel.text
        y: parent.height + 4
        x: (parent.width - width) / 2
        width: tipLabel.implicitWidth + 12
        height: tipLabel.implicitHeight + 6
        radius: 6
        color: Qt.lighter(ThemeManager.background, 1.6)
        Text {
            id: tipLabel
            anchors.centerIn: parent
            textFormat: Text.PlainText
            color: BreloTheme.text
            font.family: BreloTheme.uiFont
            font.pixelSize: BreloTheme.fontCaption
        }
    }

    // ---- content
    Item {
        id: contentArea
        anchors.top: navBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom

        // The regular empty state, made while it shows, by its address: a
        // start with chats compiles none of it.
        Loader {
            id: emptyState
            anchors.fill: parent
            active: vm.content === "empty"
            source: "qrc:/Brelo/ChatList/ChatsEmptyState.qml"
        }
        Connections {
            target: emptyState.item
            function onNewChatRequested() { vm.showNewChat = true }
        }

        // One table of all chats when there are no folders.
        UIKitChatList {
            id: singleList
            objectName: "chatsList"
            // No height behind the folder pages: it makes no rows there.
            anchors.top: parent.top
            anchors.left: parent.left
            anchors.right: parent.right
            height: visible ? parent.height : 0
            visible: vm.content === "list"
            focus: visible
            controller: vm.page("all")
            chatService: root.chatService
            onRangeSelected: (ids) => vm.editMode.select(ids)
        }

        // A page per folder tab.
        FolderPagerView {
            id: pager
            objectName: "chatsPager"
            anchors.fill: parent
            visible: vm.content === "pager"
            items: vm.folderTabs
            selectedId: vm.folderSelection
            edgeZoneWidth: 80
            onSelectRequested: (id) => vm.folderSelection = id
            // The components of this screen reach its ids through their
            // context, a path the linter does not follow: Qt 6.4 builds no
            // bound component (ComponentBehavior: Bound) in a Loader, which
            // builds the pages and the screen's presentations; the lines
            // using those ids switch that check off.
            pageContent: Component {
                FocusScope {
                    id: page
                    property var pageItem
                    readonly property ChatListController controller: pageItem ? vm.page(pageItem.id) : null // qmllint disable unqualified
                    readonly property bool empty: controller && controller.chatCount === 0 && !controller.hasPeople
                    readonly property alias list: pageList
                    UIKitChatList {
                        id: pageList
                        focus: true
                        objectName: "chatsList_" + (page.pageItem ? page.pageItem.id : "")
                        anchors.fill: parent
                        visible: !page.empty
                        controller: page.controller
                        chatService: root.chatService // qmllint disable unqualified
                        onRangeSelected: (ids) => vm.editMode.select(ids)
                    }
                    // Made while the page is empty.
                    Loader {
                        anchors.centerIn: parent
                        active: page.empty
                        sourceComponent: Column {
                            objectName: "folderEmptyState"
                            spacing: BreloTheme.space6
                            BreloIcon {
                                anchors.horizontalCenter: parent.horizontalCenter
                                symbol: "tray"
                                size: 40
                                color: BreloTheme.textSecondary
                            }
                            Text {
                                anchors.horizontalCenter: parent.horizontalCenter
                                text: qsTrId("folder_empty")
                                textFormat: Text.PlainText
                                color: BreloTheme.textSecondary
                                font.family: BreloTheme.uiFont
                                font.pixelSize: BreloTheme.fontBody
                            }
                        }
                    }
                }
            }
        }
    }

    // ---- bottom bars: in edit mode the bulk bar in the tab bar's place (its
    // actions wait for a selection); the folder strip above it while there
    // are folders, no search and no selection.
    // Made after the first frame (which never shows it), hidden until edit
    // mode, so that it enters with its animation; by its address, so that a
    // start compiles none of it.
    Loader {
        id: bulkBarLoader
        anchors.fill: parent
        readonly property bool wanted: Screens.firstFrameDrawn || vm.editMode.isEditing
        function make() {
            if (wanted && !item)
                setSource("qrc:/Brelo/ChatList/ChatsBulkBar.qml", { vm: vm })
        }
        onWantedChanged: make()
        Component.onCompleted: make()
    }
    FolderPillsBar {
        id: pills
        objectName: "folderPills"
        anchors.horizontalCenter: parent.horizontalCenter
        // The capsule hugs its pills (5 px inset each side) while they fit.
        width: Math.min(parent.width - 24, container.contentWidth > 0 ? container.contentWidth + 10 : implicitWidth)
        height: 36
        anchors.bottom: parent.bottom
        anchors.bottomMargin: shown ? 88 : -height
        opacity: shown ? 1 : 0
        visible: opacity > 0
        readonly property bool shown: vm.bottomBar === "pills"
        Behavior on anchors.bottomMargin { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }
        Behavior on opacity { NumberAnimation { duration: 200 } }
        items: vm.folderTabs
        selectedId: vm.folderSelection
        isEditing: vm.editMode.isEditing
        tint: ThemeManager.accent
        onSelectRequested: (id) => vm.folderSelection = id
        onEditModeRequested: vm.editMode.isEditing = true
        onReorderRequested: (ids) => vm.reorder(ids)
    }

    NowPlayingBarOverlay { anchors.topMargin: navBar.height }

    // ---- presentations, each made when it first opens (by the address of
    // the item that holds them: a start compiles none of them)
    Loader { id: sheets }
    Binding {
        target: sheets.item
        when: sheets.item !== null
        property: "chatService"
        value: root.chatService
    }
    function present(name: string) {
        if (!sheets.item)
            sheets.setSource("qrc:/Brelo/ChatList/ChatsListSheets.qml", { vm: vm, host: root })
        presentIn(sheets.item, name)
    }
    function presentIn(presentations, name: string) { presentations.present(name) }
    // A chat opened from its notification.
    Connections {
        target: AppState
        function onChatPushRequestChanged() { vm.openChatById(AppState.chatPushChatId) }
    }
    Connections {
        target: vm
        function onStateChanged() {
            if (vm.chatToDeleteId.length > 0) root.present("delete")
            if (vm.folderPickerChatId.length > 0) root.present("folder")
            if (vm.showNewChat) root.present("newChat")
        }
    }
    Connections {
        target: vm.editMode
        function onChanged() { if (vm.editMode.showBulkDeleteAlert) root.present("bulkDelete") }
    }
}
