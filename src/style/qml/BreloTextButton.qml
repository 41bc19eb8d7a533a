import QtQuick
import QtQuick.Templates as T
import Brelo.Style

// A plain text button in the secondary colour ("resend code", "cancel").
T.AbstractButton {
    id: control
    property color color: BreloTheme.textSecondary
    font.family: BreloTheme.monoFont
    font.pixelSize: BreloTheme.fontSubhead
    font.weight: Font.Medium
    padding: BreloTheme.space3
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    contentItem: Text {
        text: control.text
        font: control.font
        color: control.color
        opacity: control.down ? 0.6 : (control.hovered ? 1 : 0.9)
        textFormat: Text.PlainText
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
    HoverHandler { cursorShape: Qt.PointingHandCursor }

    focusPolicy: Qt.StrongFocus
    Keys.onReturnPressed: control.clicked()
    Keys.onEnterPressed: control.clicked()
    BreloFocusRing { margin: 0; radius: 6 }
}
