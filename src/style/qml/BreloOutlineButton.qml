import QtQuick
import QtQuick.Templates as T
import Brelo.Style

// The secondary button: a softer monospaced label on clear glass.
T.Button {
    id: control
    font.family: BreloTheme.monoFont
    font.pixelSize: BreloTheme.fontSubhead
    font.weight: Font.Medium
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
        color: Qt.rgba(1, 1, 1, 0.8)
        textFormat: Text.PlainText
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    background: BreloGlass { variant: "clear"; focused: ring.keyboardFocus }
    HoverHandler { cursorShape: control.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor }
    BreloFocusRing { id: ring; margin: 4 }
}
