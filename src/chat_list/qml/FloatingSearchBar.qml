import QtQuick
import QtQuick.Layouts
import Brelo.Style

// The global search over the tabs. Collapsed: a round glass button with a
// magnifying glass at the trailing end, beside the tab bar. Opened: the same
// glass grown into a capsule across the width with the text field, a clear
// button (while there is text) and a close button. The text and the open
// state belong to the owner, who hears about changes through textEdited and
// activeEdited.
Item {
    id: bar
    objectName: "floatingSearchBar"

    property string text
    property bool isActive
    property color accent: ThemeManager.accent
    property string placeholder

    signal textEdited(string text)
    signal activeEdited(bool active)

    // 0 collapsed ... 1 expanded; the glass morphs between the two.
    property real expansion: isActive ? 1 : 0
    Behavior on expansion { NumberAnimation { duration: 420; easing.type: Easing.OutCubic } }

    implicitWidth: 320
    implicitHeight: 60 - 16 * expansion

    Item {
        id: bubble
        objectName: "searchBubble"
        readonly property real fullWidth: Math.max(60, bar.width - 16)
        width: 60 + (fullWidth - 60) * bar.expansion
        height: 60 - 16 * bar.expansion
        x: bar.width - 8 - width
        // Collapsed, the circle sits 11 lower, level with the tab bar.
        y: bar.height - height + 11 * (1 - bar.expansion)

        HoverHandler { id: bubbleHover }
        BreloGlass {
            anchors.fill: parent
            variant: "regular"
            interactive: true
            takesPointer: true
            hovered: bubbleHover.hovered
            pressed: openButton.down
            radius: height / 2
        }
        // Around the whole capsule while its field has the keys.
        BreloFocusRing {
            target: fieldLoader.item ? (fieldLoader.item as FocusableUITextField).input : null
        }

        BreloPlainButton {
            id: openButton
            objectName: "searchOpenButton"
            anchors.fill: parent
            visible: !bar.isActive
            opacity: Math.max(0, 1 - bar.expansion * 2.5)
            onClicked: bar.activeEdited(true)
            Accessible.name: qsTrId("search")
            HoverHandler { cursorShape: Qt.PointingHandCursor }
            contentItem: Item {
                BreloIcon {
                    anchors.centerIn: parent
                    symbol: "magnifyingglass"
                    size: 19
                    color: BreloTheme.text
                }
            }
        }

        RowLayout {
            id: row
            anchors.fill: parent
            anchors.leftMargin: BreloTheme.space8
            anchors.rightMargin: 9
            spacing: BreloTheme.space4
            visible: opacity > 0
            opacity: Math.max(0, (bar.expansion - 0.35) / 0.65)
            enabled: bar.isActive

            BreloIcon {
                symbol: "magnifyingglass"
                size: 16
                color: BreloTheme.textSecondary
            }
            // Made when the bar opens and discarded when it closes.
            // Qt 6.4's Loader refuses components bound to their file (pragma
            // ComponentBehavior: Bound), the one way qmllint accepts ids from outside
            // a component: the bar is looked up at run time.
            Loader {
                id: fieldLoader
                Layout.fillWidth: true
                Layout.preferredHeight: item ? (item as Item).implicitHeight : 20
                active: bar.isActive
                sourceComponent: FocusableUITextField {
                    objectName: "searchField"
                    // qmllint disable unqualified
                    text: bar.text
                    isFocused: bar.isActive
                    placeholder: bar.placeholder
                    // qmllint enable unqualified
                    onTextEdited: (value) => bar.textEdited(value)
                }
            }
            BreloPlainButton {
                id: clearButton
                objectName: "searchClearButton"
                visible: bar.text.length > 0
                implicitWidth: 24
                implicitHeight: 24
                onClicked: bar.textEdited("")
                Accessible.name: qsTrId("clear_search")
                HoverHandler { cursorShape: Qt.PointingHandCursor }
                contentItem: Item {
                    BreloIcon {
                        anchors.centerIn: parent
                        symbol: "xmark.circle.fill"
                        size: 16
                        color: BreloTheme.textSecondary
                        opacity: clearButton.hovered ? 1 : 0.7
                    }
                }
            }
            BreloPlainButton {
                id: closeButton
                objectName: "searchCloseButton"
                Accessible.name: qsTrId("close")
                implicitWidth: 26
                implicitHeight: 26
                onClicked: {
                    bar.textEdited("")
                    bar.activeEdited(false)
                }
                HoverHandler { cursorShape: Qt.PointingHandCursor }
                background: Rectangle {
                    radius: width / 2
                    color: Qt.rgba(1, 1, 1, closeButton.down ? 0.18 : (closeButton.hovered ? 0.14 : 0.1))
                }
                contentItem: Item {
                    BreloIcon {
                        anchors.centerIn: parent
                        symbol: "xmark"
                        size: 13
                        color: BreloTheme.text
                    }
                }
            }
        }
    }
}
