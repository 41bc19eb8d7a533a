import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Brelo.Core
import Brelo.Style

// The eight interface languages, each under its own name with its flag; a
// tap switches every screen at once.
SettingsScreen {
    id: root
    title: tr("language")
    spacing: 10
    property alias languages: langs.languages
    readonly property alias model: langs

    LanguageListModel { id: langs }

    Repeater {
        model: langs
        T.AbstractButton {
            id: row
            required property string code
            required property string name
            required property string flag
            required property bool current
            objectName: "language_" + code
            width: Math.min(root.contentWidth, 640)
            x: (root.contentWidth - width) / 2
            leftPadding: 16
            rightPadding: 16
            topPadding: 14
            bottomPadding: 14
            implicitHeight: 30 + topPadding + bottomPadding
            onClicked: langs.select(code)
            HoverHandler { cursorShape: Qt.PointingHandCursor }
            background: BreloGlass {
                variant: row.current ? "regular" : "clear"
                interactive: true
                hovered: row.hovered
                pressed: row.down
            }
            contentItem: RowLayout {
                spacing: 12
                Text {
                    text: row.flag
                    textFormat: Text.PlainText
                    font.family: "Noto Color Emoji"
                    font.pixelSize: 22
                }
                Text {
                    Layout.fillWidth: true
                    text: row.name
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.family: BreloTheme.uiFont
                    font.pixelSize: 16
                    font.weight: Font.Medium
                    color: "white"
                }
                BreloIcon {
                    objectName: "languageMark"
                    visible: row.current
                    symbol: "checkmark"
                    size: 14
                    color: "white"
                }
            }
        }
    }
}
