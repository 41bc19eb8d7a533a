import QtQuick
import Brelo.Style

// A bare symbol that acts as a button, with a pointing cursor and a tooltip
// name for screen readers.
Item {
    id: button
    property string symbol
    property real size: 18
    property color color: "white"
    // What the button does, in words: the symbol alone says nothing to a screen reader.
    required property string accessibleName
    signal clicked()

    implicitWidth: Math.max(size, 28)
    implicitHeight: Math.max(size, 28)
    Accessible.role: Accessible.Button
    Accessible.name: accessibleName
    Accessible.onPressAction: button.clicked()
    activeFocusOnTab: true
    Keys.onReturnPressed: button.clicked()
    Keys.onEnterPressed: button.clicked()
    Keys.onSpacePressed: button.clicked()

    BreloIcon {
        anchors.centerIn: parent
        symbol: button.symbol
        size: button.size
        color: button.color
        opacity: area.pressed ? 0.6 : 1
    }
    BreloFocusRing {}
    MouseArea {
        id: area
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: button.clicked()
    }
}
