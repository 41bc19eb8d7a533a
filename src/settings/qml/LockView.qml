import QtQuick
import Brelo.Core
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
    Component.onCompleted: forceActiveFocus()
    onVisibleChanged: if (visible) forceActiveFocus()
    onActiveFocusChanged: if (!activeFocus && visible) Qt.callLater(root.forceActiveFocus)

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
