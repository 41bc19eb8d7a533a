import QtQuick
import Brelo.Style

// The mark of the keyboard's place, the same on every control: a line in the
// theme's accent around the control, shown while `target` has the keys and
// the keyboard put them there (Tab, Backtab, a shortcut, a key pressed on
// it), never after a click. It goes inside the control it marks and fills
// it, `margin` pixels outside its edge (a negative margin draws it inside,
// for rows of a list that clips them); `radius` follows the control's shape
// (a capsule or a circle unless told otherwise). `shown` may be bound to a
// condition of the control's own (a list's current row) instead.
Rectangle {
    id: ring
    property Item target: parent
    property real margin: 3
    property bool shown: watch.shown
    // Whether the keyboard put the keys on `target`.
    readonly property bool keyboardFocus: watch.shown

    objectName: "focusRing"
    anchors.fill: parent
    anchors.margins: -margin
    radius: Math.min(width, height) / 2
    color: "transparent"
    border.width: 2
    border.color: ThemeManager.accent
    visible: shown
    z: 1000
    // A mark, not a control: clicks and a screen reader pass it by.
    Accessible.ignored: true

    KeyboardFocusWatch {
        id: watch
        item: ring.target
    }
}
