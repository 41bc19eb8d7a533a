pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Templates as T
import Brelo.Style

// A context menu in the application's colours. `entries` lists its rows:
// {"action", "title", "symbol", "destructive", "submenu": [entries]}; a row
// with a submenu opens it beside itself (hover, click, Right or Return), any
// other row closes the menu and emits triggered(action). The menu covers the
// window while it is open: a press anywhere outside its panels only closes
// it. Up and Down move, Left or Escape leave a submenu, Escape closes.
T.Popup {
    id: menu
    property var entries: []
    signal triggered(string action)

    // The point it was opened at, in window coordinates.
    property point anchorPoint
    // The row whose submenu is open (-1: none), and the highlighted rows.
    property int submenuIndex: -1
    property int current: -1
    property int subCurrent: -1
    property bool inSubmenu: false
    readonly property var submenuEntries: submenuIndex >= 0 && submenuIndex < entries.length
                                          && entries[submenuIndex].submenu ? entries[submenuIndex].submenu : []

    parent: T.Overlay.overlay
    x: 0
    y: 0
    width: parent ? parent.width : 0
    height: parent ? parent.height : 0
    padding: 0
    modal: false
    dim: false
    focus: true
    closePolicy: T.Popup.NoAutoClose
    background: Item {}

    // Opens at a point of `item` (its own coordinates).
    function openAt(item, px, py) {
        submenuIndex = -1
        current = -1
        subCurrent = -1
        inSubmenu = false
        anchorPoint = item.mapToItem(null, px, py)
        open()
        contentItem.forceActiveFocus()
    }

    function activate(index, inSub) {
        const list = inSub ? submenuEntries : entries
        if (index < 0 || index >= list.length)
            return
        const entry = list[index]
        if (!inSub && entry.submenu) {
            submenuIndex = index
            current = index
            inSubmenu = true
            subCurrent = 0
            return
        }
        close()
        triggered(entry.action)
    }
    function hoverRow(index, inSub) {
        if (inSub) {
            inSubmenu = true
            subCurrent = index
            return
        }
        inSubmenu = false
        current = index
        submenuIndex = entries[index] && entries[index].submenu ? index : -1
        subCurrent = -1
    }
    function keyPressed(event) {
        const count = inSubmenu ? submenuEntries.length : entries.length
        const at = inSubmenu ? subCurrent : current
        switch (event.key) {
        case Qt.Key_Down:
        case Qt.Key_Up: {
            if (count === 0)
                break
            const step = event.key === Qt.Key_Down ? 1 : count - 1
            const next = at < 0 ? (event.key === Qt.Key_Down ? 0 : count - 1) : (at + step) % count
            if (inSubmenu)
                subCurrent = next
            else {
                current = next
                submenuIndex = -1
            }
            break
        }
        case Qt.Key_Right:
            if (!inSubmenu && current >= 0 && entries[current].submenu)
                activate(current, false)
            break
        case Qt.Key_Left:
            if (inSubmenu) {
                inSubmenu = false
                submenuIndex = -1
            }
            break
        case Qt.Key_Return:
        case Qt.Key_Enter:
        case Qt.Key_Space:
            if (at >= 0)
                activate(at, inSubmenu)
            break
        case Qt.Key_Escape:
            if (inSubmenu) {
                inSubmenu = false
                submenuIndex = -1
            } else {
                close()
            }
            break
        default:
            return
        }
        event.accepted = true
    }

    // Width of a panel: its longest title beside the icon and the chevron.
    function panelWidth(list) {
        let widest = 0
        for (const entry of list)
            widest = Math.max(widest, metrics.advanceWidth(entry.title))
        return Math.max(190, Math.ceil(widest) + 88)
    }
    FontMetrics { id: metrics; font.family: BreloTheme.uiFont; font.pixelSize: BreloTheme.fontBody }

    enter: Transition { NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 110 } }
    // Closing is immediate: a dialog a choice opens comes up over nothing stale.

    Component {
        id: entryComponent
        T.AbstractButton {
            id: entry
            required property var modelData
            required property int index
            readonly property bool inSubmenu: parent === subRows
            readonly property bool opensSubmenu: !inSubmenu && !!modelData.submenu
            readonly property bool highlighted: inSubmenu ? menu.inSubmenu && menu.subCurrent === index
                                                          : menu.current === index || menu.submenuIndex === index
            readonly property color tint: modelData.destructive ? BreloTheme.destructive : BreloTheme.text
            objectName: "menu_" + modelData.action
            width: parent ? parent.width : implicitWidth
            implicitHeight: 38
            hoverEnabled: true
            focusPolicy: Qt.NoFocus
            Accessible.role: Accessible.MenuItem
            Accessible.name: modelData.title
            leftPadding: BreloTheme.space5
            rightPadding: BreloTheme.space5
            background: Rectangle {
                radius: 8
                color: Qt.rgba(1, 1, 1, entry.down ? 0.12 : entry.highlighted ? 0.08 : 0)
            }
            // The icon at the left (18 wide), the title, the chevron at the right (12 wide).
            contentItem: Item {
                BreloIcon {
                    anchors.left: parent.left
                    anchors.verticalCenter: parent.verticalCenter
                    symbol: entry.modelData.symbol || ""
                    size: 18
                    color: entry.tint
                }
                Text {
                    anchors.left: parent.left
                    anchors.leftMargin: 18 + BreloTheme.space6
                    anchors.right: parent.right
                    anchors.rightMargin: 12 + BreloTheme.space4
                    anchors.verticalCenter: parent.verticalCenter
                    text: entry.modelData.title
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: entry.tint
                    font: metrics.font
                }
                BreloIcon {
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    visible: entry.opensSubmenu
                    symbol: "chevron.right"
                    size: 12
                    color: BreloTheme.textSecondary
                }
            }
            onHoveredChanged: if (hovered) menu.hoverRow(index, inSubmenu)
            onClicked: menu.activate(index, inSubmenu)
        }
    }

    // The rows' component above tells a submenu row by its column here, so the
    // content is built with the menu rather than deferred.
    contentItem: FocusScope { // qmllint disable deferred-property-id
        id: scope
        focus: true
        Accessible.role: Accessible.PopupMenu
        Keys.onPressed: (event) => menu.keyPressed(event)
        // The window's shortcuts on these keys (Escape goes back) wait while the menu is open.
        Keys.onShortcutOverride: (event) => {
            event.accepted = [Qt.Key_Escape, Qt.Key_Up, Qt.Key_Down, Qt.Key_Left, Qt.Key_Right, Qt.Key_Return,
                              Qt.Key_Enter, Qt.Key_Space].indexOf(event.key) >= 0
        }

        // Outside the panels: a press closes the menu, a wheel goes nowhere.
        MouseArea {
            anchors.fill: parent
            // Fading out, the menu no longer holds the window.
            enabled: menu.opened
            acceptedButtons: Qt.AllButtons
            onPressed: menu.close()
            onWheel: (wheel) => { wheel.accepted = true }
        }

        Rectangle {
            id: panel
            objectName: "menuPanel"
            readonly property real margin: 8
            width: menu.panelWidth(menu.entries)
            height: rows.implicitHeight + 12
            x: {
                const right = scope.width - margin
                const at = menu.anchorPoint.x + width > right ? menu.anchorPoint.x - width : menu.anchorPoint.x
                return Math.max(margin, Math.min(at, right - width))
            }
            y: {
                const bottom = scope.height - margin
                const at = menu.anchorPoint.y + height > bottom ? menu.anchorPoint.y - height : menu.anchorPoint.y
                return Math.max(margin, Math.min(at, bottom - height))
            }
            radius: 12
            color: Qt.lighter(ThemeManager.background, 1.45)
            border.width: 1
            border.color: BreloTheme.borderHover
            // Presses between the rows stay in the menu.
            MouseArea { anchors.fill: parent; acceptedButtons: Qt.AllButtons }
            Column {
                id: rows
                x: 6
                y: 6
                width: parent.width - 12
                Repeater {
                    id: rowRepeater
                    model: menu.entries
                    delegate: entryComponent
                }
            }
        }

        Rectangle {
            id: subPanel
            objectName: "submenuPanel"
            visible: menu.submenuEntries.length > 0
            readonly property Item row: menu.submenuIndex >= 0 ? rowRepeater.itemAt(menu.submenuIndex) : null
            width: menu.panelWidth(menu.submenuEntries)
            height: subRows.implicitHeight + 12
            // Beside its row: to the right of the menu, else to its left.
            x: panel.x + panel.width + 4 + width <= scope.width - panel.margin ? panel.x + panel.width + 4
                                                                              : Math.max(panel.margin, panel.x - width - 4)
            y: {
                const at = panel.y + (row ? rows.y + row.y : 0) - 6
                return Math.max(panel.margin, Math.min(at, scope.height - panel.margin - height))
            }
            radius: 12
            color: panel.color
            border.width: 1
            border.color: BreloTheme.borderHover
            MouseArea { anchors.fill: parent; acceptedButtons: Qt.AllButtons }
            Column {
                id: subRows
                x: 6
                y: 6
                width: parent.width - 12
                Repeater {
                    model: menu.submenuEntries
                    delegate: entryComponent
                }
            }
        }
    }
}
