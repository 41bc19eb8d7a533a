import QtQuick
import Brelo.Style

// The top bar of a folder panel: a leading and a trailing text button and the
// title between them, shown small and centred.
Item {
    id: header
    property string title
    property string leadingText
    property string trailingText
    property bool trailingEnabled: true
    property string leadingSymbol
    signal leadingClicked()
    signal trailingClicked()

    implicitHeight: 52
    implicitWidth: 400

    Text {
        anchors.centerIn: parent
        width: Math.max(0, parent.width - 2 * Math.max(leading.width, trailing.width) - 32)
        horizontalAlignment: Text.AlignHCenter
        text: header.title
        textFormat: Text.PlainText
        elide: Text.ElideRight
        font.family: BreloTheme.uiFont
        font.pixelSize: BreloTheme.fontCallout
        font.weight: Font.DemiBold
        color: BreloTheme.text
    }
    BreloTextButton {
        id: leading
        objectName: "panelLeading"
        anchors.left: parent.left
        anchors.leftMargin: BreloTheme.space5
        anchors.verticalCenter: parent.verticalCenter
        visible: header.leadingText.length > 0
        text: header.leadingText
        color: header.leadingSymbol.length > 0 ? ThemeManager.accent : BreloTheme.textSecondary
        leftPadding: header.leadingSymbol.length > 0 ? 22 : 6
        onClicked: header.leadingClicked()
        BreloIcon {
            visible: header.leadingSymbol.length > 0
            symbol: header.leadingSymbol
            size: 15
            color: ThemeManager.accent
            anchors.left: parent.left
            anchors.leftMargin: BreloTheme.space2
            anchors.verticalCenter: parent.verticalCenter
        }
    }
    BreloTextButton {
        id: trailing
        objectName: "panelTrailing"
        anchors.right: parent.right
        anchors.rightMargin: BreloTheme.space5
        anchors.verticalCenter: parent.verticalCenter
        visible: header.trailingText.length > 0
        text: header.trailingText
        enabled: header.trailingEnabled
        color: ThemeManager.accent
        opacity: enabled ? 1 : 0.35
        font.weight: Font.DemiBold
        onClicked: header.trailingClicked()
    }
    Rectangle {
        anchors.bottom: parent.bottom
        width: parent.width
        height: 1
        color: BreloTheme.border
    }
}
