import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Brelo.Core
import Brelo.Style

// The floating bar of edit mode: three actions sharing its width equally,
// on a glass capsule. `actions`: [{key, symbol, destructive}].
Item {
    id: bar
    property var actions: []
    signal triggered(string key)
    function tr(key) { return L10n.language.length >= 0 ? L10n.localized(key) : key }

    implicitHeight: 58
    BreloGlass {
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        radius: height / 2
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 12
            anchors.rightMargin: 12
            anchors.topMargin: 8
            anchors.bottomMargin: 8
            spacing: 8
            Repeater {
                model: bar.actions
                T.AbstractButton {
                    id: button
                    required property var modelData
                    objectName: "bulk_" + modelData.key
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    onClicked: bar.triggered(modelData.key)
                    readonly property color tint: modelData.destructive ? BreloTheme.destructive : ThemeManager.accent
                    contentItem: Column {
                        spacing: 2
                        BreloIcon {
                            anchors.horizontalCenter: parent.horizontalCenter
                            symbol: button.modelData.symbol
                            size: 20
                            color: button.tint
                        }
                        Text {
                            width: parent.width
                            text: bar.tr(button.modelData.key)
                            textFormat: Text.PlainText
                            horizontalAlignment: Text.AlignHCenter
                            elide: Text.ElideRight
                            color: button.tint
                            font.family: BreloTheme.uiFont
                            font.pixelSize: 11
                            font.weight: Font.Medium
                        }
                    }
                    background: Rectangle {
                        radius: 12
                        color: button.hovered ? Qt.rgba(1, 1, 1, 0.06) : "transparent"
                        border.width: button.visualFocus ? 1 : 0
                        border.color: BreloTheme.text
                    }
                }
            }
        }
    }
}
