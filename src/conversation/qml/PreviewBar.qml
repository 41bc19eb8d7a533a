import QtQuick
import Brelo.Style

// The strip above the input bar: the message being replied to or edited.
Item {
    id: bar
    property string symbol
    property string title
    property string body
    property color accent
    signal closeClicked()

    implicitHeight: 8 + 36 + 2
    Row {
        x: 16
        y: 8
        width: parent.width - 32
        height: 36
        spacing: BreloTheme.space5
        Rectangle {
            width: 3
            height: 32
            radius: 1.5
            anchors.verticalCenter: parent.verticalCenter
            color: bar.accent
        }
        Column {
            width: parent.width - 3 - 10 - 10 - 22
            anchors.verticalCenter: parent.verticalCenter
            spacing: BreloTheme.space1
            Row {
                spacing: BreloTheme.space2
                BreloIcon { symbol: bar.symbol; size: 10; color: bar.accent; anchors.verticalCenter: parent.verticalCenter }
                Text {
                    objectName: "previewTitle"
                    text: bar.title
                    textFormat: Text.PlainText
                    color: bar.accent
                    font.family: BreloTheme.uiFont
                    font.pixelSize: BreloTheme.fontCaption
                    font.weight: Font.DemiBold
                }
            }
            Text {
                objectName: "previewBody"
                width: parent.width
                text: bar.body
                textFormat: Text.PlainText
                maximumLineCount: 1
                elide: Text.ElideRight
                color: BreloTheme.textSecondary
                font.family: BreloTheme.uiFont
                font.pixelSize: BreloTheme.fontFootnote
            }
        }
        BreloIcon {
            objectName: "previewClose"
            symbol: "xmark.circle.fill"
            size: 18
            color: BreloTheme.textSecondary
            anchors.verticalCenter: parent.verticalCenter
            TapHandler { gesturePolicy: TapHandler.ReleaseWithinBounds; onTapped: bar.closeClicked() }
            Accessible.name: qsTrId("cancel")
            activeFocusOnTab: true
            Accessible.role: Accessible.Button
            Accessible.onPressAction: bar.closeClicked()
            Keys.onReturnPressed: bar.closeClicked()
            Keys.onEnterPressed: bar.closeClicked()
            Keys.onSpacePressed: bar.closeClicked()
            BreloFocusRing {}
        }
    }
}
