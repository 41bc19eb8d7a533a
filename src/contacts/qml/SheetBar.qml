import QtQuick
import QtQuick.Templates as T
import Brelo.Style

// The top bar of a sheet: an inline title with an optional button at each end.
Item {
    id: bar
    property string title
    property string leadingText
    property string trailingText
    property bool trailingEnabled: true
    property color trailingColor: ThemeManager.accent
    signal leadingClicked()
    signal trailingClicked()

    implicitHeight: 56

    component BarButton: T.AbstractButton {
        id: button
        property color tint: ThemeManager.accent
        implicitWidth: Math.min(implicitContentWidth, 140) + 16
        implicitHeight: 40
        contentItem: Text {
            text: button.text
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: button.tint
            opacity: button.enabled ? (button.down ? 0.6 : 1) : 1
            font.family: BreloTheme.uiFont
            font.pixelSize: BreloTheme.fontCallout
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle { radius: 10; color: Qt.rgba(1, 1, 1, button.hovered && button.enabled ? 0.05 : 0) }
        HoverHandler { cursorShape: button.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor }
        BreloFocusRing { margin: 0; radius: 10 }
    }

    BarButton {
        id: leading
        objectName: "sheetLeadingButton"
        anchors.left: parent.left
        anchors.leftMargin: BreloTheme.space4
        anchors.verticalCenter: parent.verticalCenter
        visible: bar.leadingText.length > 0
        text: bar.leadingText
        onClicked: bar.leadingClicked()
    }
    Text {
        objectName: "sheetTitle"
        anchors.centerIn: parent
        width: Math.min(implicitWidth, parent.width - 2 * Math.max(leading.width, trailing.width) - 32)
        text: bar.title
        textFormat: Text.PlainText
        elide: Text.ElideRight
        horizontalAlignment: Text.AlignHCenter
        color: BreloTheme.text
        font.family: BreloTheme.uiFont
        font.pixelSize: BreloTheme.fontHeadline
        font.weight: Font.DemiBold
    }
    BarButton {
        id: trailing
        objectName: "sheetTrailingButton"
        anchors.right: parent.right
        anchors.rightMargin: BreloTheme.space4
        anchors.verticalCenter: parent.verticalCenter
        visible: bar.trailingText.length > 0
        enabled: bar.trailingEnabled
        text: bar.trailingText
        tint: bar.trailingColor
        font.weight: Font.DemiBold
        onClicked: bar.trailingClicked()
    }
}
