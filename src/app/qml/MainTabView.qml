import QtQuick
import Brelo
import Brelo.ChatList
import Brelo.Conversation
import Brelo.Media
import Brelo.Platform
import Brelo.Session
import Brelo.Style

// The signed-in shell: the three main tabs in the tab container, the global
// search floating at the bottom over every tab (hidden while a pushed screen
// covers the tabs), the account switcher on a long press or a right click of
// the settings tab, the sign-in of a further account from there, and a user
// name from a web link opened as that user's profile.
Item {
    id: root
    objectName: "mainTabView"

    property bool showAccountSwitcher: false
    property bool showAddAccountAuth: false
    property bool hasOverlay: false
    readonly property alias tabContainer: tabs

    function openAccountSwitcher() { showAccountSwitcher = true }

    MainTabViewModel {
        id: vm
        authService: AuthService
        appState: AppState
        chatService: BreloApp.chatService
        feedService: BreloApp.feedService
    }
    Component.onCompleted: vm.appear()
    // Screens the first frame does not show are prepared after it (the root
    // scene says so too; the tabs may also be shown on their own).
    Connections {
        target: root.Window.window
        enabled: !Screens.firstFrameDrawn
        function onFrameSwapped() { Screens.firstFrameDrawn = true }
    }

    // The conversation and other users' profiles are compiled after the
    // first frame (or when first opened), not with the tabs; so are the
    // contacts and settings tabs, which are given by address and built after
    // the first frame (or when shown): the contacts tab opens chats on
    // `Screens.conversation`.
    DeferredComponent { id: contactChat; source: "qrc:/Brelo/Conversation/LiveChatView.qml" }
    Component {
        id: chatsRoot
        // The chats tab (Brelo.ChatList).
        ChatsListView {}
    }
    // Other users' profiles, for the tabs whose modules sit below this one.
    DeferredComponent { id: userProfileScreen; source: "qrc:/Brelo/Profiles/UserProfileView.qml" }
    Binding { target: Screens; property: "userProfile"; value: userProfileScreen.component }
    Binding { target: Screens; property: "conversation"; value: contactChat.component }
    // Behind the tabs, once after their first frame: the first chat opens as
    // fast as a later one.
    ConversationWarmUp {}

    BreloTabContainerView {
        id: tabs
        anchors.fill: parent
        selectedTab: AppState.selectedTab
        isSearchActive: AppState.isGlobalSearching
        accentColor: ThemeManager.accent
        profileAvatarUrl: vm.profileAvatarUrl
        tabs: [
            // The contacts tab (Brelo.Contacts).
            TabDescriptor {
                tag: AppState.Contacts; title: qsTrId("contacts"); icon: "person.2"
                rootSource: "qrc:/Brelo/Contacts/ContactsView.qml"
                rootProperties: ({ "objectName": "contactsRoot" })
            },
            TabDescriptor { tag: AppState.Chats; title: qsTrId("tab_chats"); icon: "bubble.left.and.bubble.right"; makeRoot: chatsRoot },
            // The settings tab (Brelo.Profiles).
            TabDescriptor {
                tag: AppState.Profile; title: qsTrId("settings"); icon: "gearshape"
                rootSource: "qrc:/Brelo/Profiles/ProfileView.qml"
                rootProperties: ({ "objectName": "profileRoot" })
            }
        ]
        onSelectedTabEdited: (tab) => AppState.selectedTab = tab
        onProfileLongPress: root.showAccountSwitcher = true
        onOverlayChanged: (shown) => root.hasOverlay = shown
    }

    // A track of the playing queue that could not be played while no chat on
    // view says it: told here, over every tab and pushed screen, just below
    // their bars, where the now-playing bar was.
    PlaybackFailureNotice {
        anchors.top: parent.top
        anchors.topMargin: 60
        anchors.horizontalCenter: parent.horizontalCenter
        z: 3
    }

    // The global search and, while it is open, its scope picker above it.
    Item {
        id: searchLayer
        objectName: "searchLayer"
        x: tabs.barClusterX
        width: tabs.barClusterWidth
        height: searchBar.height
        // The collapsed button is level with the tab bar.
        y: tabs.tabBarCenterY + 19 - height
        // It goes with the tab bar: under an overlay, and while a tab puts
        // its own bar in the tab bar's place.
        readonly property bool away: root.hasOverlay || tabs.tabBarHidden
        opacity: away ? 0 : 1
        visible: opacity > 0
        enabled: !away
        Behavior on opacity { NumberAnimation { duration: 250; easing.type: Easing.InOutQuad } }

        // Made after the first frame, which never shows it, by its address:
        // a start compiles none of it.
        Loader {
            anchors.bottom: searchBar.top
            width: parent.width
            active: Screens.firstFrameDrawn || AppState.isGlobalSearching
            source: "qrc:/Brelo/GlobalSearchScope.qml"
        }
        FloatingSearchBar {
            id: searchBar
            anchors.bottom: parent.bottom
            width: parent.width
            text: AppState.globalSearchText
            isActive: AppState.isGlobalSearching
            accent: ThemeManager.accent
            placeholder: qsTrId("search")
            onTextEdited: (text) => AppState.globalSearchText = text
            onActiveEdited: (active) => AppState.isGlobalSearching = active
        }
    }

    // The two sheets are made when first opened, by their addresses: a start
    // compiles neither.
    Loader {
        id: switcherLoader
        active: false
        source: "qrc:/Brelo/AccountSwitcherPopup.qml"
    }
    Binding {
        target: switcherLoader.item
        when: switcherLoader.item !== null
        property: "width"
        value: Math.min(root.width - 32, 420)
    }
    Connections {
        target: switcherLoader.item
        function onClosed() { root.showAccountSwitcher = false }
        function onAddAccountRequested() { root.showAddAccountAuth = true }
    }
    // Whether a sheet is fully open: from the end of its opening to the start
    // of its closing.
    property bool switcherOpened: false
    Connections {
        target: switcherLoader.item
        function onOpened() { root.switcherOpened = true }
        function onAboutToHide() { root.switcherOpened = false }
    }
    onShowAccountSwitcherChanged: {
        if (showAccountSwitcher)
            switcherLoader.active = true
        showOrHide(switcherLoader, showAccountSwitcher)
    }
    // The popup of `loader`, once made, opened or closed.
    function showOrHide(loader, shown) {
        if (loader.item)
            shown ? loader.item.open() : loader.item.close()
    }

    Loader {
        id: addAccountLoader
        active: false
        // By its address: the sign-in screen it holds is compiled on first use.
        source: "qrc:/Brelo/Session/AddAccountSheet.qml"
        onLoaded: item.objectName = "addAccountSheet"
    }
    Connections {
        target: addAccountLoader.item
        function onClosed() { root.showAddAccountAuth = false }
    }
    property bool addAccountOpened: false
    Connections {
        target: addAccountLoader.item
        function onOpened() { root.addAccountOpened = true }
        function onAboutToHide() { root.addAccountOpened = false }
    }
    onShowAddAccountAuthChanged: {
        if (showAddAccountAuth)
            addAccountLoader.active = true
        showOrHide(addAccountLoader, showAddAccountAuth)
    }

    // Desktop keys: Ctrl+F opens the search, Escape closes it (from its field
    // too), Ctrl+Q quits; armed once popups can block them
    // (Screens.shortcutsReady).
    Shortcut {
        // The platform's own find key; Qt 6.4's linter does not know the
        // StandardKey enumeration.
        sequence: Screens.shortcutsReady ? StandardKey.Find : "" // qmllint disable unqualified
        enabled: !searchLayer.away && !root.switcherOpened && !root.addAccountOpened
        onActivated: AppState.isGlobalSearching = true
    }
    Shortcut {
        sequence: Screens.shortcutsReady ? "Escape" : ""
        enabled: AppState.isGlobalSearching && !root.switcherOpened && !root.addAccountOpened
        onActivated: {
            AppState.globalSearchText = ""
            AppState.isGlobalSearching = false
        }
    }
    Shortcut {
        objectName: "quitShortcut"
        // Spelled out: the standard quit key is empty under some platform
        // keyboard schemes.
        sequence: Screens.shortcutsReady ? "Ctrl+Q" : ""
        context: Qt.ApplicationShortcut
        onActivated: Qt.quit()
    }
}
