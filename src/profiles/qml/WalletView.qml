import QtQuick
import Brelo.Style

// The wallet is not there yet: its symbol, name and a short note.
Item {
    id: root
    objectName: "walletView"
    readonly property string title: qsTrId("wallet")

    Rectangle { anchors.fill: parent; color: ThemeManager.background }

    Column {
        anchors.centerIn: parent
        width: Math.min(parent.width - 64, 560)
        spacing: BreloTheme.space8
        BreloIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            symbol: "wallet.pass"
            size: 56
            color: ThemeManager.accent
        }
        Text {
            objectName: "walletTitle"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: root.title
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: BreloTheme.text
            font.family: BreloTheme.uiFont
            font.pixelSize: BreloTheme.fontTitle
            font.weight: Font.DemiBold
        }
        Text {
            objectName: "walletNote"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: qsTrId("wallet_coming_soon")
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: BreloTheme.textSecondary
            font.family: BreloTheme.uiFont
            font.pixelSize: BreloTheme.fontBody
        }
    }
}
