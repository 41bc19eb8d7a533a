pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Brelo.Settings
import Brelo.Style

// The eight interface languages, each under its own name with its flag; a
// tap switches every screen at once.
SettingsScreen {
    id: root
    title: qsTrId("language")
    spacing: BreloTheme.space5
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
            Accessible.role: Accessible.RadioButton
            Accessible.name: name
            Accessible.checkable: true
            Accessible.checked: current
            width: Math.min(root.contentWidth, 640)
            x: (root.contentWidth - width) / 2
            leftPadding: BreloTheme.space8
            rightPadding: BreloTheme.space8
            topPadding: BreloTheme.space7
            bottomPadding: BreloTheme.space7
            implicitHeight: 30 + topPadding + bottomPadding
            onClicked: langs.select(code)
            HoverHandler { cursorShape: Qt.PointingHandCursor }
            BreloFocusRing {}
            background: BreloGlass {
                variant: row.current ? "regular" : "clear"
                interactive: true
                hovered: row.hovered
                pressed: row.down
            }
            contentItem: RowLayout {
                spacing: BreloTheme.space6
                Text {
                    text: row.flag
                    textFormat: Text.PlainText
                    font.family: "Noto Color Emoji"
                    font.pixelSize: BreloTheme.fontTitle
                }
                Text {
                    Layout.fillWidth: true
                    text: row.name
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.family: BreloTheme.uiFont
                    font.pixelSize: BreloTheme.fontCallout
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
