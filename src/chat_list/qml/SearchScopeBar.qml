pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Templates as T
import Brelo.Platform
import Brelo.Style

// What the global search lists: everything, chats or messages. A segmented
// picker on glass at the leading edge; the chosen segment is tinted with the
// accent. The scope belongs to the owner, who hears of a choice through
// scopeEdited. A click on a segment leaves the keyboard focus where it was
// (in the search field), and nothing under the picker reacts to it.
Item {
    id: scopeBar
    objectName: "searchScopeBar"

    property int scope: AppState.All
    property color accent: ThemeManager.accent

    signal scopeEdited(int scope)

    readonly property var segments: [
        { scope: AppState.All, key: "search_scope_all" },
        { scope: AppState.Chats, key: "search_scope_chats" },
        { scope: AppState.Messages, key: "search_scope_messages" }
    ]

    implicitWidth: picker.width + 32
    implicitHeight: picker.height + 6

    Item {
        id: picker
        x: 16
        width: segmentRow.width + 10
        height: segmentRow.height + 6

        BreloGlass {
            anchors.fill: parent
            variant: "regular"
            interactive: false
            radius: height / 2
            takesPointer: true
        }
        Rectangle {
            id: highlight
            readonly property Item target: segmentRepeater.count > 0 ? segmentRepeater.itemAt(selectedIndex) : null
            readonly property int selectedIndex: {
                for (let i = 0; i < scopeBar.segments.length; ++i)
                    if (scopeBar.segments[i].scope === scopeBar.scope)
                        return i
                return 0
            }
            visible: target !== null
            x: segmentRow.x + (target ? target.x : 0)
            y: segmentRow.y
            width: target ? target.width : 0
            height: segmentRow.height
            radius: height / 2
            color: scopeBar.accent
            Behavior on x { NumberAnimation { duration: 220; easing.type: Easing.OutCubic } }
            Behavior on width { NumberAnimation { duration: 220; easing.type: Easing.OutCubic } }
        }
        Row {
            id: segmentRow
            x: 5
            y: 3
            spacing: BreloTheme.space1
            Repeater {
                id: segmentRepeater
                model: scopeBar.segments
                delegate: T.AbstractButton {
                    id: segment
                    required property var modelData
                    readonly property bool selected: scopeBar.scope === modelData.scope
                    objectName: "scope_" + modelData.key
                    implicitWidth: Math.max(72, implicitContentWidth + 32)
                    implicitHeight: 32
                    focusPolicy: Qt.NoFocus
                    onClicked: scopeBar.scopeEdited(modelData.scope)
                    Accessible.role: Accessible.PageTab
                    Accessible.name: qsTrId(modelData.key)
                    Accessible.selectable: true
                    Accessible.selected: selected
                    HoverHandler { cursorShape: Qt.PointingHandCursor }
                    background: Rectangle {
                        radius: height / 2
                        color: !segment.selected && segment.hovered ? Qt.rgba(1, 1, 1, 0.06) : "transparent"
                    }
                    contentItem: Text {
                        text: qsTrId(segment.modelData.key)
                        textFormat: Text.PlainText
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        font.family: BreloTheme.uiFont
                        font.pixelSize: BreloTheme.fontFootnote
                        font.weight: segment.selected ? Font.DemiBold : Font.Medium
                        color: segment.selected ? "white" : BreloTheme.text
                    }
                }
            }
        }
    }
}
