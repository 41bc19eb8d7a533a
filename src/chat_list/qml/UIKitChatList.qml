import QtQuick
import QtQuick.Layouts
import Brelo.ChatList
import Brelo.Style

// The chat table of one page: the archive row (pulled down from above the
// first chat), the chats and the people found, drawn from a
// ChatListController. Taps, menus and swipes go back to the controller,
// which reports them to the page's owner. Keys: Up/Down move the current
// row (with the focus and no current row, the first chat is current), Return
// opens it (toggles it in edit mode, as does Space), Delete asks to delete,
// the Menu key or Shift+F10 opens its menu. A row menu belongs to its chat,
// not to a place in the list: its actions reach that chat even when rows
// move meanwhile, and it closes when the chat leaves the list.
ListView {
    id: list
    property ChatListController controller
    property var chatService
    // Shift+click selects from the last clicked chat; the owner adds them.
    signal rangeSelected(var chatIds)


    model: controller
    // A screen reader meets a list of rows, named after the screen's chats.
    Accessible.role: Accessible.List
    Accessible.name: qsTrId("tab_chats")
    clip: true
    focus: true
    activeFocusOnTab: true
    keyNavigationEnabled: true
    highlightFollowsCurrentItem: false
    currentIndex: -1
    boundsBehavior: Flickable.DragOverBounds
    flickDeceleration: 3000
    // The closed archive row sits above the top edge. While the wheel pulls it
    // in, its place counts as inside the list, so a relayout in the middle of
    // the pull (a resize, a chat that moves) does not push it back out.
    topMargin: controller ? (controller.archiveOpen || !controller.showArchive || wheelPull ? 0 : -list.archiveRowHeight) : 0
    bottomMargin: 90

    property string lastClickedChatId
    readonly property real archiveRowHeight: 76
    readonly property real offsetY: contentY - originY
    property bool wheelPull: false

    function settleIfNeeded() {
        if (!controller || width <= 0 || moving || dragging || !controller.needsSettle())
            return
        const y = controller.settle()
        contentY = originY + y
    }
    // Qt.callLater: Qt 6.4's qmllint takes it for a QJSValue property (a false
    // positive), so lines calling it switch that check off.
    Component.onCompleted: Qt.callLater(settleIfNeeded) // qmllint disable type
    onWidthChanged: Qt.callLater(settleIfNeeded) // qmllint disable type
    onMovementEnded: Qt.callLater(settleIfNeeded) // qmllint disable type
    Connections {
        target: list.controller
        function onArchiveStateChanged() { Qt.callLater(list.settleIfNeeded) } // qmllint disable type
        function onCountChanged() { Qt.callLater(list.settleIfNeeded) } // qmllint disable type
    }

    // The pull: never further than the row's top; on release the row opens
    // or closes by the controller's rule.
    onContentYChanged: {
        if (controller && controller.showArchive && dragging && offsetY < 0)
            contentY = originY
    }
    onDraggingChanged: {
        if (dragging || !controller || !controller.showArchive)
            return
        const target = controller.release(offsetY, verticalVelocity / 1000)
        if (target !== offsetY)
            snap.restart(target)
    }
    NumberAnimation {
        id: snap
        target: list
        property: "contentY"
        duration: 250
        easing.type: Easing.OutCubic
        function restart(y) { stop(); to = list.originY + y; start() }
        onRunningChanged: if (!running) list.wheelPull = false
    }
    Timer {
        id: wheelEnd
        interval: 200
        onTriggered: {
            const target = list.controller.wheelEnd(list.offsetY)
            if (target !== list.offsetY)
                snap.restart(target)
            else
                list.wheelPull = false
        }
    }
    MouseArea {
        // Wheel and touchpad at the top pull the closed row in.
        anchors.fill: parent
        acceptedButtons: Qt.NoButton
        onWheel: (wheel) => {
            if (!list.controller || !list.controller.showArchive || list.controller.archiveOpen) {
                wheel.accepted = false
                return
            }
            const pixels = list.controller.wheelPixels(wheel.angleDelta.y, wheel.pixelDelta.y)
            const y = list.controller.wheel(list.offsetY, pixels)
            if (y === list.offsetY && list.offsetY >= list.archiveRowHeight) {
                wheel.accepted = false
                return
            }
            wheel.accepted = true
            list.wheelPull = true
            if (pixels < 0) {  // scrolling back down while pulled
                list.contentY = Math.min(list.originY + list.archiveRowHeight, list.contentY - pixels)
            } else {
                list.contentY = list.originY + y
            }
            if (wheel.phase === Qt.ScrollEnd) {
                wheelEnd.stop()
                wheelEnd.triggered()
            } else {
                wheelEnd.restart()
            }
        }
    }

    // ---- keys
    function rowActions(row) { return controller ? controller.swipeActions(row) : [] }
    function openMenu(row, item) {
        if (!controller || !chatService)
            return
        const items = controller.menuItems(row)
        if (items.length === 0)
            return
        menuLoader.active = true
        const menu = menuLoader.item
        menu.items = items
        menu.chatId = controller.chatIdAt(row)
        const p = item ? item.mapToItem(list, 0, item.height) : Qt.point(0, 0)
        menu.x = Math.max(8, Math.min(list.width - 330, 40))
        menu.y = Math.max(8, Math.min(p.y - 40, list.height - 420))
        menu.open()
    }
    // The menu's chat left the list (deleted, archived, moved to another
    // page): the menu goes with it.
    function closeMenuOfMissingChat() {
        closeIfMissing(menuLoader.item)
    }
    function closeIfMissing(menu) {
        if (menu && menu.opened && (!controller || controller.rowOfChat(menu.chatId) < 0))
            menu.close()
    }
    Connections {
        target: list.controller
        function onRowsRemoved() { Qt.callLater(list.closeMenuOfMissingChat) } // qmllint disable type
        function onModelReset() { Qt.callLater(list.closeMenuOfMissingChat) } // qmllint disable type
    }

    // The nearest row a tap would act on, from `row` in `step` direction
    // (the people header is skipped; the archive row only while it is open).
    function keyRow(row, step) {
        if (!controller)
            return -1
        for (let r = row; r >= 0 && r < count; r += step) {
            if (!controller.isSelectable(r))
                continue
            if (r === 0 && controller.showArchive && !controller.archiveOpen)
                continue
            return r
        }
        return -1
    }
    function firstChatRow() {
        for (let r = 0; controller && r < count; ++r)
            if (controller.chatIdAt(r).length > 0)
                return r
        return keyRow(0, 1)
    }
    function moveCurrent(step) {
        const from = currentIndex < 0 ? -1 : currentIndex
        const next = from < 0 ? firstChatRow() : keyRow(from + step, step)
        if (next < 0)
            return
        currentIndex = next
        positionViewAtIndex(next, ListView.Contain)
    }
    // With the keys the list has a current row that keys act on: none, one
    // past the end or the closed archive row (which the view makes current
    // by itself when its first rows come) gives way to the first chat.
    function ensureCurrentRow() {
        if (activeFocus && count > 0 && (currentIndex < 0 || currentIndex >= count || keyRow(currentIndex, 1) !== currentIndex))
            currentIndex = firstChatRow()
    }
    onActiveFocusChanged: ensureCurrentRow()
    onCountChanged: ensureCurrentRow()
    onCurrentIndexChanged: ensureCurrentRow()

    // Tab and Shift+Tab walk the rows too; past the first or the last row
    // they leave the list.
    function tabStep(event, step) {
        const next = currentIndex < 0 ? -1 : keyRow(currentIndex + step, step)
        if (next >= 0) {
            currentIndex = next
            positionViewAtIndex(next, ListView.Contain)
        } else {
            const other = nextItemInFocusChain(step > 0)
            if (other && other !== list)
                other.forceActiveFocus(step > 0 ? Qt.TabFocusReason : Qt.BacktabFocusReason)
        }
        event.accepted = true
    }
    // The list holds the keys; one ring, over its current row, shows where
    // they act. It lies among the rows, in the list's content.
    BreloFocusRing {
        readonly property Item row: list.currentItem
        parent: list.contentItem
        target: list
        anchors.fill: undefined
        x: row ? row.x - margin : 0
        y: row ? row.y - margin : 0
        width: row ? row.width + 2 * margin : 0
        height: row ? row.height + 2 * margin : 0
        shown: row !== null && keyboardFocus
        margin: -2
        radius: 10
    }
    Keys.onTabPressed: (event) => tabStep(event, 1)
    Keys.onBacktabPressed: (event) => tabStep(event, -1)
    Keys.onUpPressed: (event) => { moveCurrent(-1); event.accepted = true }
    Keys.onDownPressed: (event) => { moveCurrent(1); event.accepted = true }
    Keys.onPressed: (event) => {
        if (!controller)
            return
        const row = currentIndex
        if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter) && row >= 0) {
            controller.activate(row)
            event.accepted = true
        } else if (event.key === Qt.Key_Space && row >= 0 && controller.isEditingFolders) {
            controller.activate(row)
            event.accepted = true
        } else if (event.key === Qt.Key_Delete && row >= 0) {
            const actions = rowActions(row)
            for (let i = 0; i < actions.length; ++i)
                if (actions[i].action === "delete")
                    controller.perform(row, "delete")
            event.accepted = true
        } else if ((event.key === Qt.Key_Menu || (event.key === Qt.Key_F10 && (event.modifiers & Qt.ShiftModifier))) && row >= 0) {
            openMenu(row, itemAtIndex(row))
            event.accepted = true
        }
    }

    // The menu and the rows reach the list's ids through their context, a
    // path the linter does not follow: Qt 6.4 builds no bound component
    // (ComponentBehavior: Bound) in a Loader, which builds the menu and each
    // row's parts; the lines using those ids switch that check off.
    // Made when a row's menu first opens, by its address: a start compiles
    // none of it.
    Loader {
        id: menuLoader
        active: false
        source: "qrc:/Brelo/ChatList/ChatRowMenu.qml"
        onLoaded: list.placeMenu(item)
    }
    function placeMenu(menu) {
        menu.objectName = "chatRowMenu"
        menu.parent = list
    }
    Binding {
        target: menuLoader.item
        when: menuLoader.item !== null
        property: "chatService"
        value: list.chatService
    }
    Connections {
        target: menuLoader.item
        function onPicked(action) { list.pick(menuLoader.item, action) }
    }
    function pick(menu, action) { list.controller.performOnChat(menu.chatId, action) }

    // qmllint disable unqualified
    delegate: Item {
        id: rowItem
        required property int index
        required property string kind
        required property string rowId
        required property string title
        required property string preview
        required property bool hasPreview
        required property string time
        required property int unreadCount
        required property bool hasUnread
        required property bool pinnedHere
        required property bool selected
        required property bool online
        required property string avatarUrl
        required property string initial
        required property bool saved
        required property string username

        objectName: kind === "chat" ? "chatRow_" + rowId : kind === "person" ? "personRow_" + rowId : kind
        width: ListView.view.width
        height: kind === "archive" ? list.archiveRowHeight
              : kind === "peopleHeader" ? 38 : 68
        readonly property bool isCurrent: ListView.isCurrentItem && list.activeFocus

        Accessible.role: kind === "peopleHeader" ? Accessible.StaticText : Accessible.ListItem
        Accessible.name: kind === "archive" ? qsTrId("archive") : kind === "peopleHeader" ? qsTrId("people") : title
        Accessible.description: kind === "chat" && hasPreview ? preview : kind === "person" ? username : ""
        Accessible.selectable: kind === "chat" && list.controller !== null && list.controller.isEditingFolders
        Accessible.selected: selected
        Accessible.onPressAction: if (kind !== "peopleHeader") { list.currentIndex = index; list.controller.activate(index) }

        // Row background: selection, then a pin here.
        Rectangle {
            anchors.fill: parent
            color: rowItem.selected ? Qt.rgba(ThemeManager.accent.r, ThemeManager.accent.g, ThemeManager.accent.b, 0.18)
                 : rowItem.pinnedHere ? BreloTheme.surfaceElevated
                 : rowItem.isCurrent || hover.hovered ? Qt.rgba(1, 1, 1, 0.03) : "transparent"
        }
        HoverHandler { id: hover }

        // The trailing swipe actions, revealed by a leftward drag.
        property var swipe: []
        property real reveal: 0  // pixels slid left
        // Made while the row is slid.
        Loader {
            anchors.right: parent.right
            height: parent.height
            active: rowItem.reveal > 0
            sourceComponent: Row {
            Repeater {
                model: rowItem.swipe
                Rectangle {
                    required property var modelData
                    objectName: "swipe_" + modelData.action
                    Accessible.role: Accessible.Button
                    Accessible.name: qsTrId(modelData.titleKey)
                    width: 84
                    height: rowItem.height
                    color: modelData.destructive ? BreloTheme.destructive : ThemeManager.accent
                    Column {
                        anchors.centerIn: parent
                        spacing: BreloTheme.space2
                        BreloIcon { anchors.horizontalCenter: parent.horizontalCenter; symbol: modelData.symbol; size: 20; color: "white" }
                        Text {
                            anchors.horizontalCenter: parent.horizontalCenter
                            text: qsTrId(modelData.titleKey)
                            textFormat: Text.PlainText
                            color: "white"
                            font.family: BreloTheme.uiFont
                            font.pixelSize: BreloTheme.fontCaption
                            font.weight: Font.Medium
                        }
                    }
                    TapHandler {
                        onTapped: {
                            const action = parent.modelData.action
                            rowItem.reveal = 0
                            list.controller.performOnChat(rowItem.rowId, action)
                        }
                    }
                }
            }
            }
        }
        Behavior on reveal { enabled: !drag.active; NumberAnimation { duration: 200; easing.type: Easing.OutCubic } }

        Item {
            id: content
            width: parent.width
            height: parent.height
            x: -rowItem.reveal

            // Archive row (each kind's parts are made for the rows of that kind)
            // Each loader takes the margins and sizes its part to itself: a
            // part anchored inside would be resized over its margins.
            Loader {
                active: rowItem.kind === "archive"
                anchors.fill: parent
                anchors.leftMargin: BreloTheme.space8
                anchors.rightMargin: BreloTheme.space8
                sourceComponent: RowLayout {
                spacing: BreloTheme.space6
                Rectangle {
                    width: 52; height: 52; radius: 26
                    color: Qt.rgba(ThemeManager.accent.r, ThemeManager.accent.g, ThemeManager.accent.b, 0.15)
                    BreloIcon { anchors.centerIn: parent; symbol: "archivebox.fill"; size: 22; color: ThemeManager.accent }
                }
                Text {
                    Layout.fillWidth: true
                    text: qsTrId("archive")
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: BreloTheme.text
                    font.family: BreloTheme.uiFont
                    font.pixelSize: BreloTheme.fontCallout
                    font.weight: Font.DemiBold
                }
                UnreadBadge { visible: rowItem.unreadCount >= 1; count: rowItem.unreadCount }
                BreloIcon { symbol: "chevron.right"; size: 13; color: BreloTheme.textSecondary; opacity: 0.6 }
                }
            }

            // People header
            Loader {
                active: rowItem.kind === "peopleHeader"
                anchors.fill: parent
                anchors.leftMargin: BreloTheme.space8
                anchors.rightMargin: BreloTheme.space8
                anchors.topMargin: BreloTheme.space7
                anchors.bottomMargin: BreloTheme.space3
                sourceComponent: Text {
                verticalAlignment: Text.AlignBottom
                text: qsTrId("people")
                textFormat: Text.PlainText
                color: BreloTheme.textSecondary
                font.family: BreloTheme.uiFont
                font.pixelSize: BreloTheme.fontFootnote
                font.weight: Font.DemiBold
                }
            }

            // Chat and person rows
            Loader {
                active: rowItem.kind === "chat" || rowItem.kind === "person"
                anchors.fill: parent
                anchors.leftMargin: BreloTheme.space8
                anchors.rightMargin: BreloTheme.space8
                anchors.topMargin: BreloTheme.space2
                anchors.bottomMargin: BreloTheme.space2
                sourceComponent: RowLayout {
                spacing: BreloTheme.space6
                BreloIcon {
                    visible: rowItem.kind === "chat" && list.controller && list.controller.isEditingFolders
                    symbol: rowItem.selected ? "checkmark.circle.fill" : "circle"
                    size: 22
                    color: rowItem.selected ? ThemeManager.accent : BreloTheme.textSecondary
                    opacity: rowItem.selected ? 1 : 0.5
                }
                ChatAvatar {
                    url: rowItem.avatarUrl
                    initial: rowItem.initial
                    saved: rowItem.saved
                    online: rowItem.online
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: rowItem.kind === "chat" ? 4 : 2
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: BreloTheme.space4
                        Text {
                            Layout.fillWidth: true
                            text: rowItem.title
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            color: BreloTheme.text
                            font.family: BreloTheme.uiFont
                            font.pixelSize: BreloTheme.fontCallout
                            font.weight: Font.DemiBold
                        }
                        Text {
                            objectName: "rowTime"
                            visible: rowItem.kind === "chat" && rowItem.time.length > 0
                            text: rowItem.time
                            textFormat: Text.PlainText
                            color: rowItem.hasUnread ? ThemeManager.accent : BreloTheme.textSecondary
                            font.family: BreloTheme.uiFont
                            font.pixelSize: BreloTheme.fontFootnote
                        }
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: BreloTheme.space4
                        Text {
                            Layout.fillWidth: true
                            visible: rowItem.kind === "chat" ? rowItem.hasPreview : rowItem.username.length > 0
                            text: rowItem.kind === "chat" ? rowItem.preview : rowItem.username
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            color: rowItem.kind === "chat" && rowItem.hasUnread ? BreloTheme.text : BreloTheme.textSecondary
                            font.family: BreloTheme.uiFont
                            font.pixelSize: BreloTheme.fontSubhead
                        }
                        Item { Layout.fillWidth: true; visible: rowItem.kind === "chat" && !rowItem.hasPreview }
                        UnreadBadge { visible: rowItem.kind === "chat" && rowItem.unreadCount > 0; count: rowItem.unreadCount }
                        BreloIcon {
                            visible: rowItem.kind === "chat" && rowItem.unreadCount <= 0 && rowItem.pinnedHere
                            symbol: "pin.fill"
                            size: 12
                            rotation: 45
                            color: BreloTheme.textSecondary
                        }
                    }
                }
                }
            }
        }
        // Separator, inset like the table's.
        Rectangle {
            visible: rowItem.kind === "chat" || rowItem.kind === "person"
            x: 80
            width: parent.width - 96
            height: 1
            anchors.bottom: parent.bottom
            color: BreloTheme.border
        }

        // Taps, the menu and the swipe.
        TapHandler {
            acceptedButtons: Qt.LeftButton
            enabled: rowItem.kind !== "peopleHeader"
            onTapped: (point) => {
                if (rowItem.reveal > 0) { rowItem.reveal = 0; return }
                list.currentIndex = rowItem.index
                const c = list.controller
                if (rowItem.kind === "chat" && c.isEditingFolders && (point.modifiers & Qt.ShiftModifier)
                        && list.lastClickedChatId.length > 0) {
                    const from = c.rowOfChat(list.lastClickedChatId)
                    const ids = []
                    for (let r = Math.min(from, rowItem.index); r <= Math.max(from, rowItem.index); ++r)
                        if (c.chatIdAt(r).length > 0)
                            ids.push(c.chatIdAt(r))
                    list.rangeSelected(ids)
                } else {
                    c.activate(rowItem.index)
                }
                if (rowItem.kind === "chat")
                    list.lastClickedChatId = rowItem.rowId
            }
            onLongPressed: list.openMenu(rowItem.index, rowItem)
        }
        TapHandler {
            acceptedButtons: Qt.RightButton
            enabled: rowItem.kind === "chat"
            onTapped: { list.currentIndex = rowItem.index; list.openMenu(rowItem.index, rowItem) }
        }
        DragHandler {
            id: drag
            target: null
            enabled: rowItem.kind === "chat"
            xAxis.enabled: true
            yAxis.enabled: false
            onActiveChanged: {
                if (active) {
                    rowItem.swipe = list.rowActions(rowItem.index)
                    return
                }
                if (rowItem.swipe.length === 0) { rowItem.reveal = 0; return }
                const full = list.controller.fullSwipeAction(rowItem.index)
                if (rowItem.reveal > rowItem.width / 2 && full.length > 0) {
                    rowItem.reveal = 0
                    list.controller.perform(rowItem.index, full)
                } else {
                    rowItem.reveal = rowItem.reveal > 42 ? rowItem.swipe.length * 84 : 0
                }
            }
            onTranslationChanged: {
                if (active && rowItem.swipe.length > 0)
                    rowItem.reveal = Math.max(0, Math.min(rowItem.width, -translation.x))
            }
        }
    }
    // qmllint enable unqualified
}
