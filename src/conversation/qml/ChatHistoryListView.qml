import QtQuick
import QtQuick.Controls
import Brelo.Conversation
import Brelo.Style

// The message list: rows from the controller, a short conversation sitting
// at the bottom just above the composer, the spinner of an older page on top,
// and the scroll-down button with its badge. The list tells the controller
// where it is, which message is at its top and whether the user moves it;
// the controller tells it where to go.
Item {
    id: root
    property ChatHistoryListController controller
    property real bottomInset: 60
    signal menuRequested(int row, Item cell, real x, real y)

    readonly property alias listView: list
    // Rows beyond the view are made ahead only after the first frame that
    // shows the list in its first position: made before, they would be rows
    // the first positioning leaves at once, or hold up that first frame.
    property bool laidOut: false
    property bool positioned: false

    function report() {
        if (!controller)
            return
        // The message the user reads at the top: the first row whose top is
        // in the view (below the margin and the spinner over the first row),
        // else the row across the view's top edge; with its top's distance
        // below that edge. Kept at its place, a row that starts in the view
        // stays where the user saw it whatever heights the rows above it
        // take, the one across the edge among them (a picture that comes late).
        let top = null
        let y = list.contentY
        while (y < list.contentY + list.height) {
            const row = list.indexAt(list.width / 2, y)
            const cell = row < 0 ? null : list.itemAtIndex(row) as MessageCell
            if (!cell) {
                y += 8
                continue
            }
            if (cell.y >= list.contentY - 0.5) {
                top = cell
                break
            }
            if (top === null)
                top = cell
            y = Math.max(y + 1, cell.y + cell.height)
        }
        if (top !== null)
            controller.setTopMessage(top.messageId, top.y - list.contentY)
        controller.setViewport(list.contentY - list.originY, list.contentHeight, list.height)
    }

    // A message put at a place by the controller (rows went in at an end, a
    // chat opens where it was left) stays there while the rows around it
    // settle their heights, however late (pictures that come, text laid out
    // again): until the user moves the list or the controller sends it
    // elsewhere.
    property var pinnedId: null
    property real pinnedOffset: 0
    Connections {
        target: root.Window.window
        enabled: root.pinnedId !== null
        function onFrameSwapped() { root.placePinned() }
    }
    function pin(row, offset) {
        list.cancelFlick()
        endAnimation.stop()
        list.forceLayout()
        list.positionViewAtIndex(row, ListView.Beginning)
        const cell = list.itemAtIndex(row) as MessageCell
        pinnedId = cell ? cell.messageId : null
        pinnedOffset = offset
        placePinned()
        report()
        // A drag goes on from where it was pressed: the user's hand moves the
        // list from here, and its move (and the flick it ends in) reads on.
        if (list.draggingVertically) {
            unpin()
            controller.setUserScrolling(true)
        }
    }
    function unpin() { pinnedId = null }
    function placePinned() {
        if (pinnedId === null || !controller)
            return
        const row = controller.rowOfId(pinnedId)
        if (row < 0) {
            unpin()
            return
        }
        let cell = list.itemAtIndex(row)
        if (!cell) {
            list.positionViewAtIndex(row, ListView.Beginning)
            cell = list.itemAtIndex(row)
        }
        if (!cell)
            return
        // A move reports itself (onContentYChanged).
        const y = Math.max(list.originY - list.topMargin, Math.min(endY(), cell.y - pinnedOffset))
        if (Math.abs(list.contentY - y) > 0.5)
            list.contentY = y
    }
    // A short conversation sits at the bottom, just above the composer: the
    // room above it is the list's top margin. It follows the content's height
    // a moment later, outside the bindings the margin itself changes.
    function updateFillTop() {
        const fill = Math.max(8, list.height - list.bottomMargin - list.contentHeight)
        if (fill === list.topMargin)
            return
        list.topMargin = fill
        if (fill > 8)
            list.contentY = list.originY - fill
        report()
    }
    // Near the bottom the list keeps to its end while rows settle their
    // heights and the composer changes its own.
    function keepEnd() {
        if (!controller || list.moving || endAnimation.running || pinnedId !== null || !controller.isNearBottom())
            return
        const end = Math.max(list.originY - list.topMargin, endY())
        if (Math.abs(list.contentY - end) > 0.5) {
            list.contentY = end
            report()
        }
    }
    function endY() { return list.originY + list.contentHeight + list.bottomMargin - list.height }
    function scrollToEnd(animated) {
        list.forceLayout()
        if (animated) {
            endAnimation.to = Math.max(list.originY - list.topMargin, endY())
            endAnimation.restart()
        } else {
            endAnimation.stop()
            list.positionViewAtEnd()
            list.contentY = Math.max(list.originY - list.topMargin, endY())
        }
        report()
    }

    // A wheel turn the list cannot follow (it stands at an end of its rows)
    // reaches this, beneath it: that is the user's scroll too.
    MouseArea {
        anchors.fill: list
        acceptedButtons: Qt.NoButton
        onWheel: (wheel) => {
            wheel.accepted = false
            if (!root.controller)
                return
            root.unpin()
            root.controller.setUserScrolling(true)
            root.report()
        }
    }

    ListView {
        id: list
        objectName: "messageList"
        Accessible.role: Accessible.List
        Accessible.name: qsTrId("message_list")
        anchors.fill: parent
        // The rows come once the list has a size (and stay): a row made while
        // it had none would lay its text out again at once. No row is
        // current: the one a list keeps current would stay made wherever the
        // list is.
        model: root.sized ? root.controller : null
        currentIndex: -1
        clip: false
        reuseItems: true
        cacheBuffer: root.positioned ? 400 : 0
        // The rows never move past their ends, but a drag there is still
        // followed (as an overshoot the view does not show): pulling at the
        // top of the loaded rows is the user's scroll at that end.
        boundsBehavior: Flickable.DragOverBounds
        boundsMovement: Flickable.StopAtBounds
        bottomMargin: root.bottomInset
        topMargin: 8
        // The controller hears of a new inset once the margin has it, so a
        // list kept at its end lands above the taller composer.
        onBottomMarginChanged: {
            if (root.controller)
                root.controller.bottomInset = bottomMargin
            // Qt.callLater: Qt 6.4's qmllint takes it for a QJSValue property (a false
            // positive), so lines calling it switch that check off.
            Qt.callLater(root.updateFillTop) // qmllint disable type
            Qt.callLater(root.keepEnd)
        }
        // The spinner's room opens and closes a moment after the paging state
        // changes: changing it moves the rows, the list reports where it is,
        // and that report can start the next page, which would change the
        // room again inside its own change.
        // The header and the rows reach this file's ids through their
        // context, which qmllint does not follow: Qt 6.4 builds no header of
        // a bound component (ComponentBehavior: Bound).
        header: Item {
            id: pagingHeader
            // qmllint disable unqualified
            readonly property bool loading: root.controller !== null && root.controller.isLoadingMore
            width: list.width
            // qmllint enable unqualified
            height: 0
            onLoadingChanged: Qt.callLater(pagingHeader.follow) // qmllint disable type
            Component.onCompleted: follow()
            function follow() { height = loading ? 40 : 0 }
            BusyIndicatorDots {
                objectName: "pagingSpinner"
                anchors.centerIn: parent
                running: pagingHeader.loading
            }
        }
        delegate: MessageCell {
            // qmllint disable unqualified
            controller: root.controller
            fontSize: root.controller ? root.controller.fontSize : 16
            cornerRadius: root.controller ? root.controller.bubbleCorners : 16
            accent: root.controller ? root.controller.accentColor : "#8B5CF6"
            // qmllint enable unqualified
            onMenuRequested: (row, x, y) => root.menuRequested(row, this, x, y)
            // A row taken out of the list waits hidden until it is reused.
            ListView.onPooled: visible = false
            ListView.onReused: visible = true
        }

        onContentYChanged: root.report()
        // A drag pulling at an end moves nothing: it is the user's scroll
        // there and reads the rows beyond that end, as a wheel turn does,
        // also when rows that went in meanwhile ended the user's move.
        onVerticalOvershootChanged: {
            if (verticalOvershoot === 0)
                return
            if (list.draggingVertically && root.controller)
                root.controller.setUserScrolling(true)
            root.report()
        }
        // A drag, a wheel turn or a flick of the user's; the controller ends
        // it early when rows go in, so the view's motion after that reads no
        // more of them.
        onMovingVerticallyChanged: {
            if (list.movingVertically)
                root.unpin()
            if (root.controller)
                root.controller.setUserScrolling(list.movingVertically)
        }
        // A drag is the user's move from its start, also one that takes over
        // the motion of an earlier one (which goes on moving, so the moving
        // state above does not change).
        onDraggingVerticallyChanged: {
            if (!list.draggingVertically || !root.controller)
                return
            root.controller.setUserScrolling(true)
            root.report()
        }
        onOriginYChanged: root.placePinned()
        onContentHeightChanged: { root.placePinned(); root.report(); Qt.callLater(root.updateFillTop); Qt.callLater(root.keepEnd) } // qmllint disable type
        onWidthChanged: root.takeSize()
        onHeightChanged: { root.takeSize(); root.report(); Qt.callLater(root.updateFillTop); Qt.callLater(root.initialLayout) } // qmllint disable type
        onCountChanged: Qt.callLater(root.initialLayout) // qmllint disable type

        NumberAnimation on contentY {
            id: endAnimation
            running: false
            duration: 250
            easing.type: Easing.OutCubic
        }
    }

    // The controller takes the first of these calls with rows and a height
    // as its one initial positioning and ignores the rest.
    function initialLayout() {
        if (!controller || list.count === 0 || list.height <= 0)
            return
        report()
        controller.layoutReady()
        laidOut = true
    }
    Connections {
        target: root.Window.window
        enabled: root.laidOut && !root.positioned
        function onFrameSwapped() { root.positioned = true }
    }

    Connections {
        target: root.controller
        function onScrollToEndRequested(animated) {
            root.unpin()
            root.scrollToEnd(animated)
        }
        function onScrollToRowRequested(row) {
            root.unpin()
            list.positionViewAtIndex(row, ListView.Center)
            root.report()
        }
        // Whatever moved the view stops: the row stays where the user saw it.
        function onRowPositionRequested(row, offset) { root.pin(row, offset) }
        function onMotionStopRequested() {
            list.cancelFlick()
            endAnimation.stop()
            root.report()
        }
        function onContentOffsetRequested(y) {
            root.unpin()
            list.forceLayout()
            list.contentY = list.originY + y
            root.report()
        }
        function onHighlightRequested(row) {
            const item = list.itemAtIndex(row)
            if (item && item.y + item.height > list.contentY && item.y < list.contentY + list.height)
                (item as MessageCell).flash()
        }
    }

    // Scroll-down button with its badge, above the composer.
    Rectangle {
        id: scrollDown
        objectName: "scrollDownButton"
        width: 40
        height: 40
        radius: 20
        anchors.right: parent.right
        anchors.rightMargin: BreloTheme.space8
        anchors.bottom: parent.bottom
        anchors.bottomMargin: root.bottomInset + 16
        color: Qt.rgba(0.15, 0.15, 0.15, 0.9)
        opacity: root.controller && root.controller.scrollDownVisible ? 1 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 200 } }
        BreloIcon {
            anchors.centerIn: parent
            symbol: "chevron.down"
            size: 16
            color: "white"
        }
        // Over the messages: its tap is its own.
        TapHandler { gesturePolicy: TapHandler.ReleaseWithinBounds; onTapped: root.controller.scrollDownTapped() }
        Accessible.name: qsTrId("scroll_down")
        activeFocusOnTab: true
        Accessible.role: Accessible.Button
        Accessible.onPressAction: root.controller.scrollDownTapped()
        Keys.onReturnPressed: root.controller.scrollDownTapped()
        Keys.onEnterPressed: root.controller.scrollDownTapped()
        Keys.onSpacePressed: root.controller.scrollDownTapped()
        BreloFocusRing {}

        Rectangle {
            objectName: "scrollDownBadge"
            visible: root.controller !== null && root.controller.unreadWhileScrolled > 0
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.bottom: parent.top
            anchors.bottomMargin: -4
            height: 20
            width: Math.max(24, badgeText.implicitWidth + 12)
            radius: 10
            color: root.controller ? root.controller.badgeColor : "transparent"
            Text {
                id: badgeText
                anchors.centerIn: parent
                text: root.controller ? String(root.controller.unreadWhileScrolled) : ""
                textFormat: Text.PlainText
                color: "white"
                font.family: BreloTheme.monoFont
                font.pixelSize: BreloTheme.fontCaption2
                font.bold: true
            }
        }
    }

    property bool sized: false
    function takeSize() {
        if (sized || list.width <= 0 || list.height <= 0)
            return
        // A list that opens at its end makes its rows there alone: the
        // margin keeps the top out of view while the rows come, the first
        // positioning follows at once, and the margin then fits the rows.
        const atEnd = controller !== null && controller.opensAtEnd()
        if (atEnd)
            list.topMargin = list.height + 1
        sized = true
        // A list given its rows makes the first one current: none is.
        list.currentIndex = -1
        if (atEnd) {
            initialLayout()
            updateFillTop()
        }
    }
    Component.onCompleted: {
        if (controller)
            controller.bottomInset = bottomInset
        takeSize()
    }
}
