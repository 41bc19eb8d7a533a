pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Brelo.Folders
import Brelo.Style

// The context menu of one chat row: the chat's preview card above its
// actions. `items`: [{action, titleKey, symbol, destructive}] as the table
// gives them; a pick reports the action and closes.
T.Popup {
    id: menu
    property var items: []
    property var chatService
    property string chatId
    signal picked(string action)

    modal: true
    focus: true
    closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutside
    padding: 0
    T.Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.35) }
    background: Item {}
    onOpened: list.forceActiveFocus()

    // Parts of the content have ids, so it is built with the popup instead of
    // being deferred; the popup has no content of its own that deferring would
    // spare, which Qt 6.4's qmllint cannot tell.
    contentItem: Column { // qmllint disable deferred-property-id
        spacing: BreloTheme.space5
        ChatPreviewCard {
            objectName: "chatMenuPreview"
            chatService: menu.chatService
            chatId: menu.chatId
        }
        Rectangle {
            width: 250
            height: list.height
            radius: 14
            color: Qt.lighter(ThemeManager.background, 1.35)
            border.width: 1
            border.color: BreloTheme.borderHover
            ListView {
                id: list
                objectName: "chatMenuItems"
                width: parent.width
                height: contentHeight
                interactive: false
                model: menu.items
                currentIndex: 0
                keyNavigationEnabled: true
                Keys.onReturnPressed: menu.pick(currentIndex)
                Keys.onSpacePressed: menu.pick(currentIndex)
                delegate: T.ItemDelegate {
                    id: entry
                    required property var modelData
                    required property int index
                    objectName: "menu_" + modelData.action
                    width: ListView.view.width
                    height: 44
                    hoverEnabled: true
                    // The arrows move the current row, which shows itself; Tab does not walk the rows.
                    focusPolicy: Qt.NoFocus
                    onClicked: menu.pick(index)
                    onHoveredChanged: if (hovered) list.currentIndex = index
                    Accessible.role: Accessible.MenuItem
                    Accessible.name: qsTrId(modelData.titleKey)
                    readonly property color tint: modelData.destructive ? BreloTheme.destructive : BreloTheme.text
                    background: Rectangle {
                        radius: 10
                        anchors.fill: parent
                        anchors.margins: 3
                        color: entry.ListView.isCurrentItem ? Qt.rgba(1, 1, 1, 0.07) : "transparent"
                    }
                    contentItem: RowLayout {
                        spacing: BreloTheme.space5
                        Text {
                            Layout.fillWidth: true
                            Layout.leftMargin: BreloTheme.space5
                            text: qsTrId(entry.modelData.titleKey)
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            color: entry.tint
                            font.family: BreloTheme.uiFont
                            font.pixelSize: BreloTheme.fontBody
                        }
                        BreloIcon {
                            Layout.rightMargin: BreloTheme.space5
                            symbol: entry.modelData.symbol
                            size: 18
                            color: entry.tint
                        }
                    }
                }
            }
        }
    }
    function pick(i) {
        if (i < 0 || i >= items.length)
            return
        const action = items[i].action
        close()
        picked(action)
    }
}
