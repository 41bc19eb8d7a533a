import QtQuick
import Brelo.Conversation
import Brelo.Style

// The chat's pinned message along the top: a tap jumps to it, the cross unpins it.
// The bar takes every click over its area; the messages under it never do.
Rectangle {
    id: bar
    property LiveChatViewModel viewModel
    property color accent

    objectName: "pinnedBar"
    implicitHeight: 6 + 34 + 6
    color: ThemeManager.background
    BreloPointerShield {}
    Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 0.5; color: Qt.rgba(1, 1, 1, 0.06) }

    Item {
        x: 16
        width: parent.width - 32
        height: parent.height
        Row {
            id: jump
            anchors.verticalCenter: parent.verticalCenter
            Accessible.name: qsTrId("pinned_message")
            Accessible.description: bar.viewModel ? bar.viewModel.pinnedText : ""
            activeFocusOnTab: true
            Accessible.role: Accessible.Button
            Accessible.onPressAction: bar.viewModel.jumpToPinned()
            Keys.onReturnPressed: bar.viewModel.jumpToPinned()
            Keys.onEnterPressed: bar.viewModel.jumpToPinned()
            Keys.onSpacePressed: bar.viewModel.jumpToPinned()
            width: parent.width - close.width - 10
            spacing: BreloTheme.space5
            Rectangle { width: 3; height: 30; radius: 1.5; color: bar.accent; anchors.verticalCenter: parent.verticalCenter }
            Column {
                width: parent.width - 13
                spacing: 1
                Row {
                    spacing: BreloTheme.space2
                    BreloIcon { symbol: "pin.fill"; size: 10; color: bar.accent; anchors.verticalCenter: parent.verticalCenter }
                    Text {
                        text: qsTrId("pinned_message")
                        textFormat: Text.PlainText
                        color: bar.accent
                        font.family: BreloTheme.uiFont
                        font.pixelSize: BreloTheme.fontCaption
                        font.weight: Font.DemiBold
                    }
                }
                Text {
                    objectName: "pinnedText"
                    width: parent.width
                    text: bar.viewModel ? bar.viewModel.pinnedText : ""
                    textFormat: Text.PlainText
                    maximumLineCount: 1
                    elide: Text.ElideRight
                    color: BreloTheme.textSecondary
                    font.family: BreloTheme.uiFont
                    font.pixelSize: BreloTheme.fontFootnote
                }
            }
        }
        // Beside the row, which places its children itself.
        BreloFocusRing { target: jump; anchors.fill: jump; margin: 2; radius: 8 }
        TapHandler {
            gesturePolicy: TapHandler.ReleaseWithinBounds
            onTapped: (p) => { if (p.position.x < jump.width) bar.viewModel.jumpToPinned() }
        }
        Item {
            id: close
            objectName: "unpinButton"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            width: 13 + 16
            height: 13 + 16
            BreloIcon { anchors.centerIn: parent; symbol: "xmark"; size: 13; color: BreloTheme.textSecondary }
            TapHandler { gesturePolicy: TapHandler.ReleaseWithinBounds; onTapped: bar.viewModel.unpin() }
            Accessible.name: qsTrId("unpin")
            activeFocusOnTab: true
            Accessible.role: Accessible.Button
            Accessible.onPressAction: bar.viewModel.unpin()
            Keys.onReturnPressed: bar.viewModel.unpin()
            Keys.onEnterPressed: bar.viewModel.unpin()
            Keys.onSpacePressed: bar.viewModel.unpin()
            BreloFocusRing { margin: -2 }
        }
    }
}
