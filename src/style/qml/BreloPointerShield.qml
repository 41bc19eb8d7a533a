import QtQuick

// Takes every pointer event over its area: presses and releases of the
// left, right and middle buttons, the wheel and hovering, so nothing beneath
// a bar, sheet or panel reacts to them. The mouse's back and forward
// buttons stay the window's (they go back a screen wherever they are
// pressed). It goes first among the children (lowest), so what the
// bar itself holds still gets its events; handlers inside should grab their
// point exclusively (e.g. TapHandler.ReleaseWithinBounds), since a passive
// grab hands the same press to every handler beneath as well.
MouseArea {
    anchors.fill: parent
    acceptedButtons: Qt.LeftButton | Qt.RightButton | Qt.MiddleButton
    hoverEnabled: true
    preventStealing: true
    onWheel: (wheel) => wheel.accepted = true
}
