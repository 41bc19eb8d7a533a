import QtQuick
import Brelo.Style

// A card of the settings screens: a column of rows on the shared card glass,
// at most 640 px wide and centred in wide windows.
Item {
    id: card
    default property alias rows: column.data
    property real verticalPadding: BreloTheme.space3
    // The width of a row: repeated rows take it from here, since a repeated
    // row loses its parent before it goes.
    readonly property real rowWidth: column.width
    width: Math.min(parent ? parent.width : 0, 640)
    x: parent ? (parent.width - width) / 2 : 0
    implicitHeight: column.implicitHeight + 2 * verticalPadding
    height: implicitHeight

    BreloGlass {
        anchors.fill: parent
        variant: "clear"
        radius: 12
    }
    Column {
        id: column
        x: 16
        y: card.verticalPadding
        width: card.width - 32
    }
}
