pragma ComponentBehavior: Bound

import QtQuick
import Brelo.Folders
import Brelo.Style

// The strip of folder tabs on a glass capsule. The owner gives `items`
// ([{id, title}]), `selectedId` and `isEditing`, and hears back through
// selectRequested (a tab was picked), editModeRequested (long press or right
// click) and reorderRequested (the new order, once, when it sets isEditing
// back to false). The mouse wheel scrolls sideways; with focus, Left and
// Right pick the neighbouring tab.
FocusScope {
    id: bar
    property var items: []
    property string selectedId
    property bool isEditing: false
    property color tint: ThemeManager.accent
    readonly property FolderPillsContainer container: strip

    signal selectRequested(string id)
    signal editModeRequested()
    signal reorderRequested(var ids)

    implicitHeight: 36
    implicitWidth: 360
    activeFocusOnTab: true
    Accessible.role: Accessible.PageTabList

    FolderPillsContainer {
        id: strip
        viewportWidth: flick.width
        onSelectRequested: id => bar.selectRequested(id)
        onEditModeRequested: bar.editModeRequested()
        onReorderRequested: ids => bar.reorderRequested(ids)
        onScrollRequested: x => {
            scrollAnimation.stop()
            scrollAnimation.to = x
            scrollAnimation.start()
        }
        onContentXChanged: if (flick.contentX !== contentX) flick.contentX = contentX
    }
    function reapply() { strip.apply(bar.items, bar.selectedId, bar.isEditing) }
    onItemsChanged: reapply()
    onSelectedIdChanged: reapply()
    onIsEditingChanged: reapply()
    Component.onCompleted: reapply()

    Keys.onLeftPressed: strip.selectNeighbour(-1)
    Keys.onRightPressed: strip.selectNeighbour(1)

    // The whole capsule takes the pointer: nothing under the strip reacts.
    BreloGlass {
        anchors.fill: parent
        variant: "regular"
        radius: height / 2
        takesPointer: true
    }
    // Around the strip: Left and Right act on its selected tab.
    BreloFocusRing {}

    Flickable {
        id: flick
        objectName: "folderStripFlick"
        anchors.fill: parent
        anchors.leftMargin: 5
        anchors.rightMargin: 5
        anchors.topMargin: 3
        anchors.bottomMargin: 3
        clip: true
        contentWidth: strip.contentWidth
        contentHeight: height
        flickableDirection: Flickable.HorizontalFlick
        boundsBehavior: Flickable.StopAtBounds
        interactive: !strip.currentIsEditing
        onContentXChanged: strip.contentX = contentX

        NumberAnimation {
            id: scrollAnimation
            target: flick
            property: "contentX"
            duration: 260
            easing.type: Easing.OutCubic
        }
        WheelHandler {
            acceptedDevices: PointerDevice.Mouse | PointerDevice.TouchPad
            onWheel: event => {
                const delta = Math.abs(event.angleDelta.x) > Math.abs(event.angleDelta.y)
                              ? event.angleDelta.x : event.angleDelta.y
                const max = Math.max(0, flick.contentWidth - flick.width)
                scrollAnimation.stop()
                flick.contentX = Math.max(0, Math.min(max, flick.contentX - delta / 2))
            }
        }

        // Normal mode: segments in one row, the selected one on the tint.
        Item {
            id: segments
            objectName: "folderSegments"
            visible: !strip.currentIsEditing
            width: strip.contentWidth
            height: flick.height

            Repeater {
                model: strip.pills
                delegate: Item {
                    id: segment
                    required property string rowId
                    required property string title
                    required property bool selected
                    required property real slotX
                    required property real slotWidth
                    objectName: "folderSegment_" + rowId
                    Accessible.role: Accessible.PageTab
                    Accessible.name: title
                    Accessible.selectable: true
                    Accessible.selected: selected
                    Accessible.onPressAction: bar.selectRequested(rowId)
                    x: slotX
                    width: slotWidth
                    height: segments.height

                    Rectangle {
                        anchors.fill: parent
                        radius: height / 2
                        color: bar.tint
                        visible: segment.selected
                    }
                    Text {
                        id: label
                        objectName: "folderSegmentLabel"
                        anchors.centerIn: parent
                        text: segment.title
                        textFormat: Text.PlainText
                        font.family: BreloTheme.uiFont
                        font.pixelSize: BreloTheme.fontSubhead
                        font.weight: segment.selected ? Font.DemiBold : Font.Medium
                        color: segment.selected ? "white" : BreloTheme.text
                        maximumLineCount: 1
                        wrapMode: Text.NoWrap
                        elide: Text.ElideNone
                    }
                    // Every tab is measured in the heavier face, so selecting
                    // one never moves the others.
                    TextMetrics {
                        id: metrics
                        font.family: BreloTheme.uiFont
                        font.pixelSize: BreloTheme.fontSubhead
                        font.weight: Font.DemiBold
                        text: segment.title
                        onAdvanceWidthChanged: strip.setItemWidth(segment.rowId, Math.ceil(advanceWidth) + 24)
                    }
                    Component.onCompleted: strip.setItemWidth(rowId, Math.ceil(metrics.advanceWidth) + 24)
                }
            }
            MouseArea {
                anchors.fill: parent
                acceptedButtons: Qt.LeftButton | Qt.RightButton
                function indexAt(x) {
                    for (let i = 0; i < strip.pills.count; ++i) {
                        const row = strip.pills.get(i)
                        if (x >= row.slotX && x < row.slotX + row.slotWidth)
                            return i
                    }
                    return -1
                }
                onPressed: mouse => {
                    bar.forceActiveFocus()
                    if (mouse.button === Qt.RightButton)
                        strip.requestEditMode()
                    else
                        strip.pressSegments()
                }
                onReleased: mouse => {
                    if (mouse.button === Qt.LeftButton)
                        strip.releaseSegments(indexAt(mouse.x))
                }
                onCanceled: strip.cancelSegmentsPress()
            }
        }

        // Edit mode: separate pills on a shared fill; they wiggle, a click
        // selects, a hold of 0.18 s or a drag lifts one.
        Item {
            id: pills
            objectName: "folderPills"
            visible: strip.currentIsEditing
            width: strip.contentWidth
            height: flick.height

            Rectangle {
                anchors.fill: parent
                radius: height / 2
                color: Qt.rgba(1, 1, 1, 0.1)
            }
            Repeater {
                // The pills exist while editing lasts.
                model: strip.currentIsEditing ? strip.pills : null
                delegate: Rectangle {
                    id: pill
                    required property string rowId
                    required property string title
                    required property bool selected
                    required property real slotX
                    required property real slotWidth
                    required property bool lifted
                    required property bool wiggling
                    required property real wiggleOffset
                    objectName: "folderPill_" + rowId
                    Accessible.role: Accessible.PageTab
                    Accessible.name: title
                    Accessible.selectable: true
                    Accessible.selected: selected
                    Accessible.onPressAction: bar.selectRequested(rowId)
                    x: lifted ? strip.dragX : slotX
                    z: lifted ? 10 : 0
                    width: slotWidth
                    height: pills.height
                    radius: height / 2
                    color: selected ? bar.tint : "transparent"
                    scale: lifted ? 1.08 : 1
                    Behavior on x {
                        enabled: !pill.lifted
                        SpringAnimation { spring: 4; damping: 0.42; epsilon: 0.25 }
                    }
                    Behavior on scale { NumberAnimation { duration: 180; easing.type: Easing.OutCubic } }

                    // The lift's shadow.
                    Rectangle {
                        anchors.fill: parent
                        anchors.topMargin: BreloTheme.space2
                        anchors.bottomMargin: -4
                        z: -1
                        radius: height / 2
                        color: Qt.rgba(0, 0, 0, 0.28)
                        opacity: pill.lifted ? 1 : 0
                        Behavior on opacity { NumberAnimation { duration: 180 } }
                    }
                    Text {
                        anchors.centerIn: parent
                        text: pill.title
                        textFormat: Text.PlainText
                        font.family: BreloTheme.uiFont
                        font.pixelSize: BreloTheme.fontSubhead
                        font.weight: Font.Medium
                        color: pill.selected ? "white" : BreloTheme.text
                        maximumLineCount: 1
                        wrapMode: Text.NoWrap
                        elide: Text.ElideNone
                    }
                    SequentialAnimation {
                        running: pill.wiggling && strip.currentIsEditing
                        onRunningChanged: if (!running) pill.rotation = 0
                        PauseAnimation { duration: Math.round(pill.wiggleOffset * 1000) }
                        SequentialAnimation {
                            loops: Animation.Infinite
                            NumberAnimation { target: pill; property: "rotation"; from: -1.43; to: 1.43; duration: 180 }
                            NumberAnimation { target: pill; property: "rotation"; from: 1.43; to: -1.43; duration: 180 }
                        }
                    }
                    MouseArea {
                        anchors.fill: parent
                        preventStealing: true
                        property point pressedAt
                        onPressed: mouse => {
                            bar.forceActiveFocus()
                            pressedAt = mapToItem(flick, mouse.x, mouse.y)
                            strip.pressPill(pill.rowId)
                        }
                        onPositionChanged: mouse => {
                            const inView = mapToItem(flick, mouse.x, mouse.y)
                            const moved = Math.abs(inView.x - pressedAt.x) >= Qt.styleHints.startDragDistance
                            strip.movePill(inView.x + flick.contentX, inView.x, moved)
                        }
                        onReleased: strip.releasePill(false)
                        onCanceled: strip.releasePill(true)
                    }
                }
            }
        }
    }

    // Auto-scroll near the edges while a pill is held: one step per frame.
    FrameAnimation {
        running: strip.autoScrolling
        onTriggered: strip.autoScrollTick()
    }
}
