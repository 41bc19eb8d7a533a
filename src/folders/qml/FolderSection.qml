import QtQuick
import Brelo.Style

// A group of rows on a raised card, with an optional small header above it.
Column {
    id: section
    property string header
    default property alias rows: card.data
    spacing: BreloTheme.space3
    width: parent ? parent.width : 360

    Text {
        visible: section.header.length > 0
        leftPadding: BreloTheme.space7
        text: section.header.toUpperCase()
        textFormat: Text.PlainText
        font.family: BreloTheme.uiFont
        font.pixelSize: BreloTheme.fontCaption
        font.weight: Font.Medium
        font.letterSpacing: 0.4
        color: BreloTheme.textSecondary
    }
    Rectangle {
        width: parent.width
        height: card.implicitHeight
        radius: 14
        color: Qt.rgba(1, 1, 1, 0.05)
        border.width: 1
        border.color: BreloTheme.border
        Column {
            id: card
            width: parent.width
        }
    }
}
