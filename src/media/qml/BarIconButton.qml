import QtQuick
import QtQuick.Controls
import Brelo.Style

// An icon-only control of the now-playing bar, with its tooltip.
Item {
    id: button
    property string symbol
    property real size: 17
    property color color: ThemeManager.accent
    property string tooltip
    signal clicked()
    implicitWidth: Math.max(24, size + 6)
    implicitHeight: Math.max(24, size + 6)
    opacity: enabled ? 1 : 0.35
    Accessible.role: Accessible.Button
    Accessible.name: tooltip
    Accessible.onPressAction: if (enabled) button.clicked()
    // Tab passes it by while it is disabled.
    activeFocusOnTab: true
    Keys.onReturnPressed: button.clicked()
    Keys.onEnterPressed: button.clicked()
    Keys.onSpacePressed: button.clicked()

    BreloIcon {
        anchors.centerIn: parent
        symbol: button.symbol
        size: button.size
        color: button.color
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: button.clicked()
    }
    BreloFocusRing { margin: 1 }
    ToolTip.visible: mouse.containsMouse && tooltip.length > 0
    ToolTip.delay: 600
    ToolTip.text: tooltip
}
