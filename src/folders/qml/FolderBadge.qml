import QtQuick
import Brelo.Style

// A folder's icon: its emoji as text, or a folder symbol when it has none.
Item {
    id: badge
    property string icon
    property string symbol: "folder.fill"
    property color symbolColor: ThemeManager.accent
    property real emojiSize: 18
    property real symbolSize: 18
    implicitWidth: 28
    implicitHeight: 28

    Text {
        anchors.centerIn: parent
        visible: badge.icon.length > 0
        text: badge.icon
        textFormat: Text.PlainText
        font.pixelSize: badge.emojiSize
        color: BreloTheme.text
    }
    BreloIcon {
        anchors.centerIn: parent
        visible: badge.icon.length === 0
        symbol: badge.symbol
        size: badge.symbolSize
        color: badge.symbolColor
    }
}
