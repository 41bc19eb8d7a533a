import QtQuick
import QtQuick.Controls
import Brelo.Style

// A round call control: a filled circle with a symbol in the middle; the
// whole circle takes the click.
AbstractButton {
    id: control
    property string symbol
    property color tint: "white"
    property color circle: Qt.rgba(1, 1, 1, 0.12)
    property real size: 64

    implicitWidth: size
    implicitHeight: size
    focusPolicy: Qt.NoFocus
    // What the button does, in words: the symbol alone says nothing to a screen reader.
    required property string accessibleName
    Accessible.name: accessibleName

    background: Rectangle {
        radius: width / 2
        color: control.circle
        opacity: control.down ? 0.75 : 1
    }
    contentItem: Item {
        BreloIcon {
            anchors.centerIn: parent
            symbol: control.symbol
            size: control.size * 0.4
            color: control.tint
        }
    }
}
