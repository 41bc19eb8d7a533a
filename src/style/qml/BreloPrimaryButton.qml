import QtQuick
import QtQuick.Templates as T
import Brelo.Style

// The button of primary actions: white monospaced label on regular,
// interactive glass shaped as a capsule; it shrinks slightly while pressed.
T.Button {
    id: control
    font.family: BreloTheme.monoFont
    font.pixelSize: BreloTheme.fontSubhead
    font.weight: Font.Medium
    font.letterSpacing: -0.3
    leftPadding: BreloTheme.space14
    rightPadding: BreloTheme.space14
    topPadding: BreloTheme.space7
    bottomPadding: BreloTheme.space7
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    opacity: enabled ? 1 : 0.4
    scale: down ? 0.97 : 1
    Behavior on scale { NumberAnimation { duration: 120; easing.type: Easing.OutQuad } }

    contentItem: Text {
        text: control.text
        font: control.font
        color: "white"
        textFormat: Text.PlainText
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    background: BreloGlass {
        variant: "regular"
        interactive: true
        hovered: control.hovered
        pressed: control.down
        focused: ring.keyboardFocus
    }
    HoverHandler { cursorShape: control.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor }

    // Keyboard use: Space (the template's) and Return or Enter press it; the
    // ring shows which button has the keyboard.
    Keys.onReturnPressed: if (control.enabled) control.clicked()
    Keys.onEnterPressed: if (control.enabled) control.clicked()
    BreloFocusRing { id: ring; margin: 4 }
}
