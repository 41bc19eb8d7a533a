pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Brelo.Style

// A context menu at a point: one row per entry of `entries`
// ({"action", "text", "symbol", "destructive"}); choosing one emits
// triggered(action). Arrow keys move, Return chooses, Escape closes.
T.Popup {
    id: menu
    property var entries: []
    signal triggered(string action)

    modal: false
    focus: true
    closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutside
    padding: BreloTheme.space3
    implicitWidth: Math.max(200, list.implicitWidth + leftPadding + rightPadding)
    implicitHeight: list.implicitHeight + topPadding + bottomPadding

    function openAt(item, x, y) {
        parent = item
        menu.x = x
        menu.y = y
        open()
        list.currentIndex = 0
        list.forceActiveFocus()
    }

    background: Rectangle {
        color: Qt.darker(ThemeManager.background, 0.7)
        radius: 12
        border.width: 1
        border.color: BreloTheme.borderHover
    }
    enter: Transition { NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 120 } }
    exit: Transition { NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 100 } }

    // Parts of the content have ids, so it is built with the popup instead of
    // being deferred; the popup has no content of its own that deferring would
    // spare, which Qt 6.4's qmllint cannot tell.
    contentItem: ListView { // qmllint disable deferred-property-id
        id: list
        implicitHeight: contentHeight
        implicitWidth: 220
        interactive: false
        keyNavigationEnabled: true
        model: menu.entries
        Keys.onReturnPressed: choose(currentIndex)
        Keys.onEnterPressed: choose(currentIndex)
        function choose(i) {
            if (i < 0 || i >= menu.entries.length)
                return
            const action = menu.entries[i].action
            menu.close()
            menu.triggered(action)
        }
        delegate: T.ItemDelegate {
            id: entry
            objectName: "menu_" + modelData.action
            required property var modelData
            required property int index
            width: ListView.view.width
            implicitHeight: 38
            leftPadding: BreloTheme.space6
            rightPadding: BreloTheme.space6
            Accessible.role: Accessible.MenuItem
            Accessible.name: modelData.text
            // The arrows move the current row, which shows itself; Tab does not walk the rows.
            focusPolicy: Qt.NoFocus
            readonly property color tint: modelData.destructive ? BreloTheme.destructive : BreloTheme.text
            background: Rectangle {
                radius: 8
                color: Qt.rgba(1, 1, 1, entry.hovered || entry.ListView.isCurrentItem ? 0.07 : 0)
            }
            contentItem: RowLayout {
                spacing: BreloTheme.space5
                Text {
                    Layout.fillWidth: true
                    text: entry.modelData.text
                    textFormat: Text.PlainText
                    color: entry.tint
                    font.family: BreloTheme.uiFont
                    font.pixelSize: BreloTheme.fontBody
                    elide: Text.ElideRight
                }
                BreloIcon {
                    symbol: entry.modelData.symbol
                    size: 16
                    color: entry.tint
                }
            }
            onClicked: list.choose(index)
            HoverHandler { cursorShape: Qt.PointingHandCursor }
        }
    }
}
