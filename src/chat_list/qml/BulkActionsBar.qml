pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Brelo.Style

// The bar of edit mode: three actions sharing its width equally, on an
// opaque capsule that takes every pointer event over its area, so nothing
// under it shows through or reacts. `actions`: [{key, symbol, destructive}];
// while `actionsEnabled` is false the actions are dimmed and do nothing.
Item {
    id: bar
    property var actions: []
    property bool actionsEnabled: true
    signal triggered(string key)

    implicitHeight: 58
    Rectangle {
        id: capsule
        objectName: "bulkBarBackground"
        anchors.fill: parent
        anchors.leftMargin: BreloTheme.space6
        anchors.rightMargin: BreloTheme.space6
        radius: height / 2
        // The glass look of the bars, without letting the rows through.
        color: Qt.tint(ThemeManager.background, Qt.rgba(1, 1, 1, 0.1))
        border.width: 1
        border.color: Qt.rgba(BreloTheme.textSecondary.r, BreloTheme.textSecondary.g, BreloTheme.textSecondary.b, 0.15)
        BreloPointerShield {}
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: BreloTheme.space6
            anchors.rightMargin: BreloTheme.space6
            anchors.topMargin: BreloTheme.space4
            anchors.bottomMargin: BreloTheme.space4
            spacing: BreloTheme.space4
            Repeater {
                model: bar.actions
                T.AbstractButton {
                    id: button
                    required property var modelData
                    objectName: "bulk_" + modelData.key
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    enabled: bar.actionsEnabled
                    opacity: enabled ? 1 : 0.35
                    onClicked: bar.triggered(modelData.key)
                    Accessible.name: qsTrId(modelData.key)
                    readonly property color tint: modelData.destructive ? BreloTheme.destructive : ThemeManager.accent
                    contentItem: Column {
                        spacing: BreloTheme.space1
                        BreloIcon {
                            anchors.horizontalCenter: parent.horizontalCenter
                            symbol: button.modelData.symbol
                            size: 20
                            color: button.tint
                        }
                        Text {
                            width: parent.width
                            text: qsTrId(button.modelData.key)
                            textFormat: Text.PlainText
                            horizontalAlignment: Text.AlignHCenter
                            elide: Text.ElideRight
                            color: button.tint
                            font.family: BreloTheme.uiFont
                            font.pixelSize: BreloTheme.fontCaption2
                            font.weight: Font.Medium
                        }
                    }
                    background: Rectangle {
                        radius: 12
                        color: button.hovered ? Qt.rgba(1, 1, 1, 0.06) : "transparent"
                    }
                    BreloFocusRing { margin: 0; radius: 12 }
                }
            }
        }
    }
}
