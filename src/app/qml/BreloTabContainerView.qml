pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Brelo
import Brelo.Platform
import Brelo.Style

// The main tabs: one navigation stack per tab (only the selected one shows),
// the tab bar at the bottom, and above both the one stack of overlay screens
// that every tab pushes onto. The overlays slide in from the right and go
// back with their back button, a drag from the left edge, Escape, Alt+Left or
// the mouse's back button. The state lives in `container`. Ctrl+1, Ctrl+2
// and Ctrl+3 pick a tab. A tab's root screen may ask for the tab bar to give
// way (`hidesTabBar`), as the chats tab does in edit mode to put its own bar
// there. Whatever is covered (the tabs under an overlay, a screen under the
// one pushed over it) takes no input, and the keyboard focus goes back to
// the screen that shows when the one above it leaves, when the tab changes,
// and when a sheet or a menu closes (it leaves the focus to the window).
Item {
    id: view
    objectName: "tabContainer"

    property int selectedTab: 0
    property bool isSearchActive: false
    property color accentColor: ThemeManager.accent
    property string profileAvatarUrl
    property list<TabDescriptor> tabs

    signal selectedTabEdited(int tab)
    signal profileLongPress()
    signal overlayChanged(bool shown)

    readonly property alias container: core
    // The band at the bottom that the tab bar and the floating search share:
    // the whole width on a narrow window, centred and limited on a wide one.
    readonly property real barClusterWidth: Math.min(width, 560)
    readonly property real barClusterX: Math.round((width - barClusterWidth) / 2)
    readonly property real tabBarCenterY: tabBar.y + tabBar.height / 2
    // Tab content ends above the tab bar.
    readonly property real contentBottomInset: height - tabBar.y
    readonly property bool canGoBack: core.overlays.count > 0
                                      || (currentStack !== null && currentStack.count > 1)
    readonly property ScreenStack currentStack: core.tabCount > 0 ? core.navigationController(core.currentTabIndex) : null
    // The root screen of the shown tab.
    readonly property Item currentRoot: {
        const stackView = navsRepeater.count > core.currentTabIndex ? navsRepeater.itemAt(core.currentTabIndex) : null
        return stackView ? stackView.rootContent : null
    }
    // A screen that covers the tab bar says so with a hidesTabBar of its own,
    // which the Item type the tabs know their screens by does not name.
    readonly property bool tabBarHidden: currentRoot !== null && currentRoot.hidesTabBar === true // qmllint disable type

    BreloTabContainer {
        id: core
        width: view.width
        onTabChanged: (index) => {
            if (index >= 0 && index <= 2)
                view.selectedTabEdited(index)
        }
        onProfileLongPress: view.profileLongPress()
        onOverlayChanged: (shown) => view.overlayChanged(shown)
    }

    function profileIndex() {
        for (let i = 0; i < tabs.length; ++i)
            if (tabs[i].tag === AppState.Profile)
                return i
        return -1
    }
    function applyAvatar() {
        const i = profileIndex()
        if (i >= 0)
            core.setProfileAvatar(profileAvatarUrl, i, tabs[i].icon)
    }
    function applySearch() {
        if (isSearchActive !== core.isSearchActive)
            core.setSearchActive(isSearchActive)
    }

    // The keyboard goes to the screen on top: the top overlay, else the
    // shown tab's own top screen (unless the focus is already inside it).
    // Focus held by something shown outside the tabs (a sheet, the lock
    // screen) stays there; focus left on what holds the tabs (the scene, the
    // loader whose sign-in screen has gone) or on something hidden comes in.
    function focusShownScreen() {
        if (focusHeldElsewhere(view.Window.activeFocusItem))
            return
        if (core.overlays.count > 0)
            overlayView.focusTop()
        else if (navsRepeater.count > core.currentTabIndex && core.currentTabIndex >= 0)
            (navsRepeater.itemAt(core.currentTabIndex) as NavigationStackView).focusTop()
    }

    function focusHeldElsewhere(focused: Item): bool {
        if (!focused || !focused.visible)
            return false
        for (let item = focused; item; item = item.parent)
            if (item === view)
                return false
        for (let holder = view.parent; holder; holder = holder.parent)
            if (holder === focused)
                return false
        return true
    }

    // A closing popup (sheet, menu, alert) hands the focus to the window
    // itself: it comes back to the screen on top.
    readonly property Item focusedItem: view.Window.activeFocusItem
    onFocusedItemChanged: {
        for (let holder = view.parent; holder; holder = holder.parent)
            if (holder === focusedItem) {
                Qt.callLater(view.focusShownScreen) // qmllint disable type
                return
            }
    }

    Component.onCompleted: {
        const roots = []
        for (let i = 0; i < tabs.length; ++i)
            roots.push(tabs[i].makeRoot ? tabs[i].makeRoot
                                        : { "source": tabs[i].rootSource, "properties": tabs[i].rootProperties })
        core.makeTabs(roots, selectedTab)
        applySearch()
        applyAvatar()
        Qt.callLater(focusShownScreen)
    }
    Connections {
        target: core
        // Qt.callLater: Qt 6.4's qmllint takes it for a QJSValue property (a false
        // positive), so lines calling it switch that check off.
        function onCurrentTabIndexChanged() { Qt.callLater(view.focusShownScreen) } // qmllint disable type
    }
    Connections {
        target: core.overlays
        // A pushed screen that does not place the focus itself gets it; after
        // a removal the screen that shows again gets the keyboard back.
        function onPushed() { Qt.callLater(view.focusShownScreen) } // qmllint disable type
        function onPopped() { Qt.callLater(view.focusShownScreen) } // qmllint disable type
    }
    onSelectedTabChanged: core.selectTab(selectedTab)
    onIsSearchActiveChanged: applySearch()
    onProfileAvatarUrlChanged: applyAvatar()

    Rectangle {
        anchors.fill: parent
        color: "black"
    }

    // The tabs and the tab bar; moves aside under the first overlay.
    Item {
        id: mainLayer
        objectName: "mainLayer"
        width: view.width
        height: view.height
        x: core.overlays.baseTranslation
        // Covered entirely while an overlay rests on top.
        visible: core.overlays.count === 0 || core.overlays.busy
        // Under an overlay (also while it slides in or out) it takes no input.
        enabled: core.overlays.count === 0

        Item {
            id: navsContainer
            anchors.fill: parent
            Repeater {
                id: navsRepeater
                model: core.tabCount
                delegate: NavigationStackView {
                    required property int index
                    objectName: "tabStack_" + index
                    anchors.fill: parent
                    stack: core.navigationController(index)
                    visible: index === core.currentTabIndex
                    onBackRequested: (screen) => screen.navigator.pop(true)
                }
            }
        }

        Item {
            id: tabBar
            objectName: "tabBar"
            x: view.barClusterX + 8
            y: view.height - height - 14
            width: view.barClusterWidth - 8 - 68
            height: 62
            opacity: core.isSearchActive || view.tabBarHidden ? 0 : 1
            visible: opacity > 0
            // Gone, it takes no clicks even while it fades.
            enabled: !core.isSearchActive && !view.tabBarHidden
            transform: Translate {
                x: core.isSearchActive ? -view.width : 0
                Behavior on x { NumberAnimation { duration: 420; easing.type: Easing.OutCubic } }
            }
            Behavior on opacity { NumberAnimation { duration: view.tabBarHidden ? 200 : 420; easing.type: Easing.OutCubic } }

            // The whole capsule takes the pointer: nothing under the bar reacts.
            BreloGlass {
                anchors.fill: parent
                variant: "regular"
                radius: height / 2
                takesPointer: true
            }

            RowLayout {
                id: items
                anchors.fill: parent
                anchors.margins: 5
                spacing: BreloTheme.space2

                Repeater {
                    model: view.tabs
                    delegate: Item {
                        id: tabItem
                        required property TabDescriptor modelData
                        required property int index
                        readonly property bool selected: core.currentTabIndex === index
                        readonly property bool hovered: hover.hovered
                        readonly property var imageOverride: core.itemImages[String(index)]
                        readonly property string image: imageOverride && imageOverride.image ? imageOverride.image : ""
                        readonly property string symbol: imageOverride && imageOverride.symbol ? imageOverride.symbol : modelData.icon

                        objectName: "tab_" + index
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        Accessible.role: Accessible.PageTab
                        Accessible.name: modelData.title
                        Accessible.selectable: true
                        Accessible.selected: selected
                        Accessible.onPressAction: core.selectTab(index)
                        activeFocusOnTab: true
                        Keys.onReturnPressed: core.selectTab(index)
                        Keys.onEnterPressed: core.selectTab(index)
                        Keys.onSpacePressed: core.selectTab(index)

                        function longPressAt(point) {
                            const p = tabItem.mapToItem(tabBar, point.x, point.y)
                            core.handleLongPress(p.x, tabBar.width, view.tabs.length)
                        }
                        // A tap selects the tab; a long press does not. Both
                        // handlers grab their press, so it reaches nothing
                        // beneath the bar.
                        TapHandler {
                            acceptedButtons: Qt.LeftButton
                            gesturePolicy: TapHandler.ReleaseWithinBounds
                            longPressThreshold: 0.45
                            dragThreshold: 20
                            onTapped: core.selectTab(tabItem.index)
                            onLongPressed: tabItem.longPressAt(point.position)
                        }
                        TapHandler {
                            acceptedButtons: Qt.RightButton
                            gesturePolicy: TapHandler.ReleaseWithinBounds
                            onTapped: (eventPoint) => tabItem.longPressAt(eventPoint.position)
                        }
                        HoverHandler { id: hover; cursorShape: Qt.PointingHandCursor }

                        Rectangle {
                            anchors.fill: parent
                            radius: height / 2
                            color: tabItem.selected ? Qt.rgba(1, 1, 1, 0.09)
                                                    : (tabItem.hovered ? Qt.rgba(1, 1, 1, 0.04) : "transparent")
                            Behavior on color { ColorAnimation { duration: 150 } }
                        }
                        // On the tab's own edge, within the bar's capsule.
                        BreloFocusRing { margin: 0 }
                        ColumnLayout {
                            anchors.centerIn: parent
                            width: parent.width
                            spacing: 3
                            Item {
                                Layout.alignment: Qt.AlignHCenter
                                Layout.topMargin: BreloTheme.space1
                                implicitWidth: 24
                                implicitHeight: 24
                                BreloIcon {
                                    anchors.centerIn: parent
                                    visible: tabItem.image.length === 0
                                    symbol: tabItem.symbol
                                    size: 22
                                    color: tabItem.selected ? view.accentColor : BreloTheme.textSecondary
                                }
                                Image {
                                    objectName: "tabAvatar"
                                    anchors.centerIn: parent
                                    visible: tabItem.image.length > 0
                                    width: 24
                                    height: 24
                                    source: tabItem.image
                                    smooth: true
                                    mipmap: true
                                }
                                Rectangle {
                                    anchors.centerIn: parent
                                    visible: tabItem.image.length > 0 && tabItem.selected
                                    width: 28
                                    height: 28
                                    radius: 14
                                    color: "transparent"
                                    border.width: 1.5
                                    border.color: view.accentColor
                                }
                            }
                            Text {
                                Layout.fillWidth: true
                                text: tabItem.modelData.title
                                textFormat: Text.PlainText
                                horizontalAlignment: Text.AlignHCenter
                                elide: Text.ElideRight
                                font.family: BreloTheme.uiFont
                                font.pixelSize: BreloTheme.fontCaption2
                                font.weight: Font.Medium
                                color: tabItem.selected ? view.accentColor : BreloTheme.textSecondary
                            }
                        }
                    }
                }
            }
        }
    }

    // The tabs dim as the first overlay slides over them.
    Rectangle {
        anchors.fill: mainLayer
        color: "black"
        visible: mainLayer.visible && mainLayer.x < -0.5
        opacity: Math.min(1, -mainLayer.x / (0.3 * Math.max(1, view.width))) * 0.35
    }

    // The overlays, above the tabs and the tab bar.
    NavigationStackView {
        id: overlayView
        objectName: "overlayStack"
        anchors.fill: parent
        stack: core.overlays
        onBackRequested: (screen) => core.popOverlayScreen(screen, true)
    }

    // The swipe back: a drag that starts at the left edge.
    Item {
        id: edge
        objectName: "edgeSwipeArea"
        width: 20
        height: parent.height
        z: 10
        enabled: core.overlays.count > 0

        property bool panning: false
        property real lastTranslation: 0
        property real lastVelocity: 0

        DragHandler {
            id: edgeDrag
            target: null
            yAxis.enabled: false
            onActiveChanged: {
                if (active) {
                    edge.lastTranslation = 0
                    edge.lastVelocity = 0
                    edge.panning = core.beginEdgePan()
                } else if (edge.panning) {
                    edge.panning = false
                    core.endEdgePan(edge.lastTranslation, edge.lastVelocity)
                }
            }
            onTranslationChanged: {
                if (!edge.panning)
                    return
                edge.lastTranslation = translation.x
                edge.lastVelocity = centroid.velocity.x
                core.updateEdgePan(translation.x)
            }
            onCanceled: {
                if (edge.panning) {
                    edge.panning = false
                    core.cancelEdgePan(edge.lastTranslation)
                }
            }
        }
    }

    // Ctrl+1, Ctrl+2, Ctrl+3: the tab in that place.
    Shortcut {
        sequence: Screens.shortcutsReady ? "Ctrl+1" : ""
        enabled: core.tabCount > 0
        onActivated: core.selectTab(0)
    }
    Shortcut {
        sequence: Screens.shortcutsReady ? "Ctrl+2" : ""
        enabled: core.tabCount > 1
        onActivated: core.selectTab(1)
    }
    Shortcut {
        sequence: Screens.shortcutsReady ? "Ctrl+3" : ""
        enabled: core.tabCount > 2
        onActivated: core.selectTab(2)
    }

    // The desktop's ways back. (The shell's shortcuts are armed once popups
    // can block them: Screens.shortcutsReady.)
    Shortcut {
        sequences: Screens.shortcutsReady ? ["Esc", "Alt+Left", "Back"] : []
        enabled: view.canGoBack
        onActivated: core.goBack()
    }
    TapHandler {
        acceptedButtons: Qt.BackButton
        onTapped: if (view.canGoBack) core.goBack()
    }
}
