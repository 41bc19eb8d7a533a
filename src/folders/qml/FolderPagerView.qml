pragma ComponentBehavior: Bound

import QtQuick
import Brelo.Folders

// Pages side by side, one per item (objects with an `id`), swiped sideways.
// `pageContent` is a component with a `pageItem` property; each page is made
// once per item id and handed its item again on every update. A completed
// swipe reports the new page through selectRequested; a new `selectedId`
// turns to its page. A leftward drag that starts moving within
// `edgeZoneWidth` of the right edge is left to the page content. A sideways
// touchpad swipe turns pages too, settling like a released drag.
Item {
    id: root
    property var items: []
    property string selectedId
    property real edgeZoneWidth: 80
    property Component pageContent
    readonly property FolderPager pager: controller

    signal selectRequested(string id)

    clip: true

    FolderPager {
        id: controller
        edgeZoneWidth: root.edgeZoneWidth
        onPageShown: (id, direction, animated) => flick.showPage(id, direction, animated)
        onSelectedIdWritten: id => root.selectRequested(id)
    }
    function sync() { controller.update(root.items, root.selectedId) }
    // The content item of the page of that id, once made; null otherwise.
    function pageItemOf(id) {
        for (let i = 0; i < pages.count; ++i) {
            const page = pages.itemAt(i)
            if (page && page.rowId === id)
                return page.item
        }
        return null
    }
    // Only the current page is made for the window's first frame with the
    // pager; the others follow once it is drawn.
    property bool othersMade: false
    Connections {
        target: root.Window.window
        enabled: !root.othersMade
        function onFrameSwapped() { root.othersMade = true }
    }
    onItemsChanged: sync()
    onSelectedIdChanged: sync()
    Component.onCompleted: sync()
    onWidthChanged: flick.place()

    Flickable {
        id: flick
        objectName: "folderPagerFlick"
        anchors.fill: parent
        contentWidth: Math.max(width, width * controller.count)
        contentHeight: height
        flickableDirection: Flickable.HorizontalFlick
        boundsBehavior: Flickable.StopAtBounds
        pressDelay: 0
        property bool blocked: false
        interactive: !blocked

        // Puts the current page in view without animation.
        function place() {
            turn.stop()
            contentX = Math.max(0, controller.currentIndex) * width
        }
        function showPage(id, direction, animated) {
            const target = Math.max(0, controller.currentIndex) * width
            turn.stop()
            if (!animated || width <= 0) {
                contentX = target
                return
            }
            // Start from the neighbouring place, so only the two pages slide.
            contentX = target - direction * width
            turn.to = target
            turn.landing = ""
            turn.start()
        }
        // After a release: the neighbouring page when dragged past half the
        // width or flung, else back; at most one page away.
        function settle(velocity) {
            if (width <= 0 || controller.count === 0)
                return
            const current = Math.max(0, controller.currentIndex)
            const offset = contentX - current * width
            let target = current
            if (offset > width / 2 || (offset > 8 && velocity > 400))
                target = current + 1
            else if (offset < -width / 2 || (offset < -8 && velocity < -400))
                target = current - 1
            target = Math.max(0, Math.min(controller.count - 1, target))
            turn.stop()
            turn.to = target * width
            turn.landing = target === current ? "" : root.items[target].id
            turn.start()
        }

        NumberAnimation {
            id: turn
            target: flick
            property: "contentX"
            duration: 280
            easing.type: Easing.OutCubic
            property string landing
            onFinished: {
                if (landing.length > 0)
                    controller.finishSwipe(true, landing)
                landing = ""
            }
        }

        onDraggingChanged: {
            if (dragging) {
                turn.stop()
                const current = controller.currentId
                controller.pageBefore(current)
                controller.pageAfter(current)
                if (controller.blocks(root.pointer.velocity.x, root.pointer.velocity.y, root.pointer.position.x, width)) {
                    blocked = true
                    place()
                }
            } else {
                settle(-horizontalVelocity)
            }
        }
        onFlickStarted: cancelFlick()
        onMovementEnded: if (!dragging && !turn.running) settle(0)

        Repeater {
            id: pages
            model: controller.pages
            delegate: Loader {
                id: page
                required property string rowId
                required property var pageItem
                required property int place
                objectName: "folderPage_" + rowId
                x: place * flick.width
                width: flick.width
                height: flick.height
                visible: place >= 0
                active: page.place === controller.currentIndex || root.othersMade
                sourceComponent: root.pageContent
                onLoaded: page.item.pageItem = Qt.binding(() => page.pageItem)
            }
        }
    }

    // Where the pointer is and how fast it moves, for the right-edge test.
    PointHandler {
        id: pointerHandler
        target: null
        onActiveChanged: if (!active) flick.blocked = false
    }
    readonly property var pointer: ({ position: pointerHandler.point.position, velocity: pointerHandler.point.velocity })

    WheelHandler {
        acceptedDevices: PointerDevice.TouchPad
        orientation: Qt.Horizontal
        property real pending: 0
        onWheel: event => {
            const dx = event.pixelDelta.x !== 0 ? event.pixelDelta.x : event.angleDelta.x / 8
            if (dx === 0 || Math.abs(event.angleDelta.x) < Math.abs(event.angleDelta.y))
                return
            turn.stop()
            const current = Math.max(0, controller.currentIndex)
            const min = Math.max(0, current - 1) * flick.width
            const max = Math.min(controller.count - 1, current + 1) * flick.width
            if (flick.contentX === current * flick.width) {
                controller.pageBefore(controller.currentId)
                controller.pageAfter(controller.currentId)
            }
            flick.contentX = Math.max(min, Math.min(max, flick.contentX - dx))
            wheelSettle.restart()
        }
    }
    Timer {
        id: wheelSettle
        interval: 120
        onTriggered: flick.settle(0)
    }
}
