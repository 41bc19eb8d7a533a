import QtQuick
import Brelo.Settings
import Brelo.Style

// The unlock overlay: the keypad in unlock mode over everything below. It
// holds the keyboard focus and swallows every click, wheel turn, key and
// shortcut meant for the screens underneath; only a passcode or a finger
// ends it (`unlock`).
FocusScope {
    id: root
    signal unlock()
    property alias manager: keypad.manager
    // The passcode was accepted: this keypad takes no more digits.
    readonly property bool spent: keypad.model.isCompleted

    focus: true
    Component.onCompleted: reclaimFocus()
    onVisibleChanged: reclaimFocus()
    // Qt.callLater: Qt 6.4's qmllint takes it for a QJSValue property (a false
    // positive), so lines calling it switch that check off.
    onActiveFocusChanged: if (!activeFocus) Qt.callLater(root.reclaimFocus) // qmllint disable type
    // Focus that leaves a layer above the lock (an active call's screen)
    // comes back here.
    Connections {
        target: root.Window.window
        function onActiveFocusItemChanged() { Qt.callLater(root.reclaimFocus) } // qmllint disable type
    }

    // The keyboard belongs to the topmost layer: the lock takes the focus
    // from anything beneath it, never from a layer stacked above it.
    function reclaimFocus() {
        if (visible && !activeFocus && !focusIsAbove())
            forceActiveFocus()
    }
    function focusIsAbove() {
        const focused = root.Window.activeFocusItem
        if (!focused || !focused.visible)
            return false
        const lockChain = []
        for (let p = root; p; p = p.parent)
            lockChain.push(p)
        // Climb from the focused item to the first ancestor the lock shares,
        // then compare the two branches under it.
        for (let item = focused; item && item.parent; item = item.parent) {
            const at = lockChain.indexOf(item.parent)
            if (at < 0)
                continue
            if (at === 0)
                return false  // inside the lock itself
            const lockBranch = lockChain[at - 1]
            if (item === lockBranch)
                return false
            if (item.z !== lockBranch.z)
                return item.z > lockBranch.z
            const siblings = item.parent.children
            return Array.prototype.indexOf.call(siblings, item) > Array.prototype.indexOf.call(siblings, lockBranch)
        }
        return false
    }

    // Keys that would reach shortcuts below (Escape, Alt+Left, Ctrl+...) stop here.
    Keys.onShortcutOverride: (event) => { event.accepted = true }
    Keys.onPressed: (event) => { event.accepted = true }
    Keys.onReleased: (event) => { event.accepted = true }

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        hoverEnabled: true
        preventStealing: true
        onPressed: (mouse) => { mouse.accepted = true; root.forceActiveFocus() }
        onWheel: (wheel) => { wheel.accepted = true }
    }

    PasscodeEntryView {
        id: keypad
        objectName: "lockKeypad"
        anchors.fill: parent
        focus: true
        mode: PasscodeEntryModel.Unlock
        length: 4
        onCompleted: root.unlock()
    }
}
