import QtQuick
import QtQuick.Templates as T
import Brelo.Style

// A modal sheet over the window: the theme background with 24 px corners,
// the window dimmed behind it. Escape or a click outside closes it. The
// sheet takes every pointer event over its area, so nothing behind it
// reacts to a click, a drag or a touch on the sheet: the handlers of what
// lies beneath (a list's rows) lose the points the sheet holds.
T.Popup {
    id: sheet
    modal: true
    focus: true
    closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutside
    anchors.centerIn: T.Overlay.overlay
    padding: 0

    background: Rectangle {
        color: ThemeManager.background
        radius: 24
        border.width: 1
        border.color: BreloTheme.borderHover
        BreloPointerShield {}
        // The sheet is the popup's own item (the background's parent), which
        // holds the background and the content.
        PointerHold { scope: parent ? parent.parent : null }
    }
    T.Overlay.modal: Rectangle {
        color: Qt.rgba(0, 0, 0, 0.55)
        Behavior on opacity { NumberAnimation { duration: 200 } }
    }
    enter: Transition {
        ParallelAnimation {
            NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 200; easing.type: Easing.OutCubic }
            NumberAnimation { property: "scale"; from: 0.96; to: 1; duration: 220; easing.type: Easing.OutCubic }
        }
    }
    exit: Transition {
        ParallelAnimation {
            NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 160; easing.type: Easing.InCubic }
            NumberAnimation { property: "scale"; from: 1; to: 0.97; duration: 160; easing.type: Easing.InCubic }
        }
    }
}
