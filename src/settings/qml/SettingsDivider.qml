import QtQuick
import Brelo.Style

// The hairline between two rows of a card, inset from the leading side.
Item {
    property real inset: 0
    width: parent ? parent.width : 0
    height: 0.5
    Rectangle {
        x: parent.inset
        width: parent.width - parent.inset
        height: 0.5
        color: BreloTheme.border
        opacity: 0.5
    }
}
