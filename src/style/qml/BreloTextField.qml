import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Brelo.Style

// The sign-in input: a symbol in a 20 px box, then a one-line field, on
// clear glass shaped as a capsule. `trailing` holds an optional mark at the
// end of the row.
Item {
    id: root
    property string symbol
    property alias placeholderText: input.placeholderText
    property alias text: input.text
    property alias input: input
    property alias inputMethodHints: input.inputMethodHints
    default property alias trailing: trailingSlot.data
    // What a screen reader calls the field: its placeholder unless named.
    property string accessibleName: placeholderText
    signal textEdited()

    implicitWidth: 280
    implicitHeight: row.implicitHeight + 28

    BreloGlass {
        anchors.fill: parent
        variant: "clear"
        focused: input.activeFocus
        hovered: hover.hovered
        interactive: true
    }
    BreloFocusRing { target: input }
    HoverHandler { id: hover; cursorShape: Qt.IBeamCursor }
    TapHandler { gesturePolicy: TapHandler.ReleaseWithinBounds; onTapped: input.forceActiveFocus() }

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: BreloTheme.space8
        anchors.rightMargin: BreloTheme.space8
        spacing: BreloTheme.space6

        Item {
            Layout.preferredWidth: 20
            Layout.preferredHeight: 20
            BreloIcon {
                anchors.centerIn: parent
                symbol: root.symbol
                size: 17
                color: BreloTheme.textSecondary
            }
        }
        T.TextField {
            id: input
            Layout.fillWidth: true
            font.family: BreloTheme.uiFont
            font.pixelSize: BreloTheme.fontBody
            color: BreloTheme.text
            placeholderTextColor: Qt.rgba(1, 1, 1, 0.32)
            selectionColor: Qt.rgba(ThemeManager.accent.r, ThemeManager.accent.g, ThemeManager.accent.b, 0.55)
            selectedTextColor: "white"
            selectByMouse: true
            padding: 0
            verticalAlignment: TextInput.AlignVCenter
            implicitHeight: Math.max(contentHeight, placeholder.implicitHeight)
            implicitWidth: 120
            onTextEdited: root.textEdited()
            Accessible.name: root.accessibleName

            Text {
                id: placeholder
                anchors.fill: parent
                text: input.placeholderText
                font: input.font
                color: input.placeholderTextColor
                verticalAlignment: Text.AlignVCenter
                textFormat: Text.PlainText
                elide: Text.ElideRight
                visible: !input.length && !input.preeditText
            }
        }
        Item {
            id: trailingSlot
            Layout.preferredWidth: childrenRect.width
            Layout.preferredHeight: childrenRect.height
            visible: children.length > 0
        }
    }
}
