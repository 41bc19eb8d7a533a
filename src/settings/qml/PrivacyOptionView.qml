pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Brelo.Settings
import Brelo.Style

// One choice of the privacy screen: its options with a mark on the stored
// one. A tap marks, stores and schedules the push; the list stays open.
SettingsScreen {
    id: root
    property alias titleKey: vm.titleKey
    property alias storageKey: vm.storageKey
    property alias defaultValue: vm.defaultValue
    property alias options: vm.options
    readonly property alias model: vm
    title: qsTrId(vm.titleKey)

    PrivacyOptionModel { id: vm }
    Component.onCompleted: vm.reload()
    onVisibleChanged: if (visible) vm.reload()

    SettingsCard {
        id: card
        objectName: "optionCard"
        Repeater {
            model: vm.options
            Column {
                id: option
                required property var modelData
                required property int index
                width: card.rowWidth
                SettingsDivider { visible: option.index > 0 }
                T.AbstractButton {
                    id: optionRow
                    objectName: "option_" + option.modelData.id
                    Accessible.role: Accessible.RadioButton
                    Accessible.name: qsTrId(option.modelData.titleKey)
                    Accessible.checkable: true
                    Accessible.checked: marked
                    readonly property bool marked: vm.selected === option.modelData.id
                    width: parent.width
                    topPadding: BreloTheme.space5
                    bottomPadding: BreloTheme.space5
                    implicitHeight: contentItem.implicitHeight + topPadding + bottomPadding
                    onClicked: vm.choose(option.modelData.id)
                    HoverHandler { cursorShape: Qt.PointingHandCursor }
                    BreloFocusRing { margin: 2; radius: 8 }
                    contentItem: RowLayout {
                        spacing: BreloTheme.space6
                        Text {
                            Layout.fillWidth: true
                            text: qsTrId(option.modelData.titleKey)
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            font.family: BreloTheme.uiFont
                            font.pixelSize: BreloTheme.fontBody
                            color: BreloTheme.text
                            opacity: optionRow.down ? 0.6 : 1
                        }
                        BreloIcon {
                            objectName: "checkmark"
                            visible: optionRow.marked
                            symbol: "checkmark"
                            size: 15
                            color: ThemeManager.accent
                        }
                    }
                }
            }
        }
    }
}
