pragma ComponentBehavior: Bound
import QtQuick
import Brelo
import Brelo.Style

// The screens of one stack, bottom first, each at its own offset. A pushed
// screen lies on black under a bar with a back button and the screen's
// `title` (when it has one); the back button asks for that very screen to go.
// Only the top screen takes input, and each screen takes every pointer event
// over its area, so a click never reaches the screen it covers. A screen
// hears `screenShown()` (when it has that function) each time it comes on
// top: when it is pushed and when the screen above it leaves.
Item {
    id: stackView
    property ScreenStack stack
    // The bottom screen's item (a tab's root screen).
    property Item rootContent: null
    signal backRequested(StackedScreen screen)
    // A stack off screen builds its screens once the window has drawn its
    // first frame, or when it is shown if that comes first.
    readonly property bool building: visible || Screens.firstFrameDrawn

    // Gives the keyboard to the top screen, unless it already has it.
    function focusTop() {
        if (frames.count > 0)
            focusFrame(frames.itemAt(frames.count - 1))
    }
    // `frame` is one of the delegates below (an item with `content`); their
    // type has no name to declare it with.
    function focusFrame(frame) {
        if (!frame || !frame.content)
            return
        let focused = stackView.Window.activeFocusItem
        while (focused) {
            if (focused === frame)
                return
            focused = focused.parent
        }
        frame.content.forceActiveFocus()
    }

    Repeater {
        id: frames
        model: stackView.stack
        delegate: Item {
            id: frame
            required property StackedScreen screen
            required property int index
            property Item content: null
            // What a screen may declare besides being an item (`title`,
            // `navigationTitle`, `navigationTrailing`, `navigationBarOverlaps`,
            // `screenShown()`) belongs to no common type: it is looked up on
            // the screen at run time.
            readonly property var declared: content
            readonly property bool pushed: screen.hasBackButton
            readonly property bool isTop: stackView.stack !== null && index === stackView.stack.count - 1
            // A screen may run its content under the bar, which then draws no background.
            readonly property bool barOverlaps: !!declared && declared.navigationBarOverlaps === true

            objectName: "stackedScreen_" + (screen.identity.length > 0 ? screen.identity : index)
            width: stackView.width
            height: stackView.height
            x: screen.translation
            z: index
            // Screens fully off to the right draw nothing.
            visible: x < stackView.width
            // A covered screen takes no input.
            enabled: isTop
            // Once per stay on top, however often the stack settles its frames.
            property bool announced: false
            onIsTopChanged: isTop ? frame.announceShown() : (frame.announced = false)
            function announceShown() {
                if (announced || !declared)
                    return
                announced = true
                if (typeof declared.screenShown === "function")
                    declared.screenShown()
            }

            BreloPointerShield {}

            // Depth along the left edge while the screen slides over the one below.
            Rectangle {
                visible: frame.pushed && frame.x > 0.5
                anchors.right: parent.left
                width: 24
                height: parent.height
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0.0; color: Qt.rgba(0, 0, 0, 0) }
                    GradientStop { position: 1.0; color: Qt.rgba(0, 0, 0, 0.45) }
                }
            }
            Rectangle {
                anchors.fill: parent
                visible: frame.pushed
                color: "black"
            }

            Item {
                id: body
                anchors.fill: parent
                anchors.topMargin: frame.pushed && !frame.barOverlaps ? navBar.height : 0
            }

            Rectangle {
                id: navBar
                visible: frame.pushed
                width: parent.width
                height: 60
                color: frame.barOverlaps ? "transparent" : ThemeManager.background

                BreloPlainButton {
                    id: backButton
                    objectName: "backButton"
                    anchors.left: parent.left
                    anchors.leftMargin: BreloTheme.space8
                    anchors.verticalCenter: parent.verticalCenter
                    implicitWidth: 40
                    implicitHeight: 40
                    onClicked: stackView.backRequested(frame.screen)
                    Accessible.name: qsTrId("back")
                    HoverHandler { cursorShape: Qt.PointingHandCursor }
                    background: BreloGlass {
                        variant: "regular"
                        interactive: true
                        hovered: backButton.hovered
                        pressed: backButton.down
                    }
                    contentItem: Item {
                        BreloIcon {
                            anchors.centerIn: parent
                            anchors.horizontalCenterOffset: -1
                            symbol: "chevron.backward"
                            size: 18
                            color: BreloTheme.text
                        }
                    }
                }
                // A screen may bring its own title item and a trailing control.
                Loader {
                    id: titleItem
                    objectName: "screenTitleItem"
                    anchors.centerIn: parent
                    width: item ? Math.min((item as Item).implicitWidth, parent.width - 2 * 72) : 0
                    active: !!frame.declared && !!frame.declared.navigationTitle
                    sourceComponent: active ? frame.declared.navigationTitle : null
                }
                Loader {
                    objectName: "screenTrailingItem"
                    anchors.right: parent.right
                    anchors.rightMargin: BreloTheme.space8
                    anchors.verticalCenter: parent.verticalCenter
                    active: !!frame.declared && !!frame.declared.navigationTrailing
                    sourceComponent: active ? frame.declared.navigationTrailing : null
                }
                Text {
                    objectName: "screenTitle"
                    visible: !titleItem.active
                    anchors.centerIn: parent
                    width: Math.min(implicitWidth, parent.width - 2 * 72)
                    text: frame.declared && frame.declared.title !== undefined ? String(frame.declared.title) : ""
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.family: BreloTheme.uiFont
                    font.pixelSize: BreloTheme.fontCallout
                    font.weight: Font.DemiBold
                    color: BreloTheme.text
                }
            }

            // Dimmed while it rests aside under another screen.
            Rectangle {
                anchors.fill: parent
                z: 2
                color: "black"
                visible: frame.x < -0.5
                opacity: Math.min(1, -frame.x / (0.3 * Math.max(1, stackView.width))) * 0.35
            }

            function buildContent() {
                if (content !== null || !stackView.building)
                    return
                const item = screen.build(body)
                if (item) {
                    item.anchors.fill = body
                    content = item
                    if (index === 0)
                        stackView.rootContent = item
                    if (isTop)
                        announceShown()
                }
            }
            Component.onCompleted: buildContent()
            Connections {
                target: stackView
                enabled: frame.content === null
                function onBuildingChanged() { frame.buildContent() }
            }
        }
    }
}
