import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Brelo.Style

// A row that opens another screen: a tinted icon tile, the title, the
// current value (left out when empty) and a chevron.
T.AbstractButton {
    id: row
    property string symbol
    property color tint: "gray"
    property string title
    property string value
    Accessible.name: title
    Accessible.description: value
    width: parent ? parent.width : implicitWidth
    implicitHeight: Math.max(26, contentItem.implicitHeight) + 12
    topPadding: BreloTheme.space3
    bottomPadding: BreloTheme.space3
    HoverHandler { cursorShape: Qt.PointingHandCursor }
    // Inside the row: rows sit edge to edge in their card.
    BreloFocusRing { margin: -1; radius: 9 }
    background: Rectangle {
        radius: 8
        color: Qt.rgba(1, 1, 1, row.down ? 0.06 : (row.hovered ? 0.03 : 0))
    }
    contentItem: RowLayout {
        spacing: BreloTheme.space6
        Rectangle {
            Layout.preferredWidth: 26
            Layout.preferredHeight: 26
            radius: 7
            color: Qt.rgba(row.tint.r, row.tint.g, row.tint.b, 0.18)
            BreloIcon {
                anchors.centerIn: parent
                symbol: row.symbol
                size: 15
                color: row.tint
            }
        }
        Text {
            Layout.fillWidth: true
            text: row.title
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.family: BreloTheme.uiFont
            font.pixelSize: BreloTheme.fontBody
            color: BreloTheme.text
        }
        Text {
            objectName: "rowValue"
            Layout.maximumWidth: row.width * 0.45
            visible: row.value.length > 0
            text: row.value
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.family: BreloTheme.uiFont
            font.pixelSize: BreloTheme.fontBody
            color: BreloTheme.textSecondary
        }
        BreloIcon {
            symbol: "chevron.right"
            size: 11
            color: BreloTheme.textSecondary
            opacity: 0.4
        }
    }
}
