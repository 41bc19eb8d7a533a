import QtQuick
import QtQuick.Templates as T

// The secondary button: a softer monospaced label on clear glass.
T.Button {
    id: control
    font.family: BreloTheme.monoFont
    font.pixelSize: 14
    font.weight: Font.Medium
    leftPadding: 28
    rightPadding: 28
    topPadding: 14
    bottomPadding: 14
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
    background: BreloGlass { variant: "clear"; focused: control.visualFocus }
    HoverHandler { cursorShape: control.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor }
}
