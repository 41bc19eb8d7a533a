import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Brelo.Style

// A search row: a symbol, then a one-line field, in a rectangle with 12 px
// corners, on clear glass or on the raised surface.
Item {
    id: root
    property string symbol: "magnifyingglass"
    property alias placeholderText: placeholder.text
    property alias text: input.text
    property alias input: input
    property bool glass: true

    implicitWidth: 320
    implicitHeight: 46

    BreloGlass {
        anchors.fill: parent
        visible: root.glass
        variant: "clear"
        radius: 12
        focused: input.activeFocus
        hovered: hover.hovered
        interactive: true
    }
    Rectangle {
        anchors.fill: parent
        visible: !root.glass
        radius: 12
        color: BreloTheme.surfaceElevated
        border.width: input.activeFocus ? 1 : 0
        border.color: BreloTheme.borderHover
    }
    BreloFocusRing { target: input; radius: 12 + margin }
    HoverHandler { id: hover; cursorShape: Qt.IBeamCursor }
    TapHandler { gesturePolicy: TapHandler.ReleaseWithinBounds; onTapped: input.forceActiveFocus() }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: BreloTheme.space6
        anchors.rightMargin: BreloTheme.space6
        spacing: BreloTheme.space4
        BreloIcon {
            symbol: root.symbol
            size: 17
            color: BreloTheme.textSecondary
        }
        T.TextField {
            id: input
            objectName: "searchInput"
            Layout.fillWidth: true
            focus: true
            font.family: BreloTheme.uiFont
            font.pixelSize: BreloTheme.fontBody
            color: BreloTheme.text
            selectionColor: Qt.rgba(ThemeManager.accent.r, ThemeManager.accent.g, ThemeManager.accent.b, 0.55)
            selectedTextColor: "white"
            selectByMouse: true
            padding: 0
            verticalAlignment: TextInput.AlignVCenter
            implicitHeight: Math.max(contentHeight, placeholder.implicitHeight)
            inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
            Accessible.name: placeholder.text
            Text {
                id: placeholder
                anchors.fill: parent
                font: input.font
                color: Qt.rgba(1, 1, 1, 0.32)
                verticalAlignment: Text.AlignVCenter
                textFormat: Text.PlainText
                elide: Text.ElideRight
                visible: !input.length && !input.preeditText
            }
        }
    }
}
