import QtQuick
import Brelo.Style

// A button made of Qt Quick alone, for the screens of the window's first
// frame, which do not load the controls' templates: a content item above a
// background, both filling the button; hovered and down; clicked on a left
// click and on the space key; focus on a click (without the focus ring, which
// shows for keyboard focus, `visualFocus`); the accessible button role.
Item {
    id: control

    property Item contentItem: null
    property Item background: null
    property bool hoverEnabled: true
    readonly property bool hovered: hoverEnabled && area.containsMouse
    readonly property bool down: area.pressed || spaceDown
    readonly property bool visualFocus: ring.keyboardFocus

    signal clicked()

    property bool spaceDown: false

    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.focusable: true
    Accessible.onPressAction: control.clicked()

    function place(item: Item, z: real) {
        if (!item)
            return
        item.parent = control
        item.z = z
        item.anchors.fill = control
    }
    onBackgroundChanged: place(background, -1)
    onContentItemChanged: place(contentItem, 1)
    Component.onCompleted: {
        place(background, -1)
        place(contentItem, 1)
    }

    onActiveFocusChanged: if (!activeFocus) spaceDown = false
    Keys.onPressed: (event) => {
        if (event.key === Qt.Key_Space && !event.isAutoRepeat) {
            spaceDown = true
            event.accepted = true
        }
    }
    Keys.onReleased: (event) => {
        if (event.key === Qt.Key_Space && !event.isAutoRepeat && spaceDown) {
            spaceDown = false
            event.accepted = true
            control.clicked()
        }
    }

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: control.hoverEnabled
        onPressed: control.forceActiveFocus(Qt.MouseFocusReason)
        onClicked: control.clicked()
    }
    BreloFocusRing { id: ring }
}
