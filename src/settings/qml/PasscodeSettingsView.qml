import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Brelo.Settings
import Brelo.Style

// Turns the passcode lock on and off, replaces the passcode, and allows
// fingerprint unlock. Setting and changing run the keypad in set mode in a
// centred sheet; closing the sheet early stores nothing.
SettingsScreen {
    id: root
    title: qsTrId("passcode")
    property alias manager: settings.manager
    readonly property alias model: settings

    PasscodeSettingsModel { id: settings }
    readonly property bool isSet: settings.manager ? settings.manager.isSet : false

    // The reader is asked again each time the screen comes on screen.
    Component.onCompleted: settings.refreshBiometrics()
    onVisibleChanged: if (visible) settings.refreshBiometrics()

    SettingsCard {
        objectName: "passcodeCard"
        ActionRow {
            objectName: "passcodeEnableRow"
            visible: !root.isSet
            title: qsTrId("passcode_enable")
            tint: ThemeManager.accent
            onClicked: entrySheet.openFor(false)
        }
        ActionRow {
            objectName: "passcodeChangeRow"
            visible: root.isSet
            title: qsTrId("passcode_change")
            tint: ThemeManager.accent
            onClicked: entrySheet.openFor(true)
        }
        SettingsDivider { visible: root.isSet }
        ActionRow {
            objectName: "passcodeDisableRow"
            visible: root.isSet
            title: qsTrId("passcode_disable")
            tint: BreloTheme.destructive
            onClicked: settings.disablePasscode()
        }
    }

    SettingsCard {
        objectName: "biometricsCard"
        visible: root.isSet && settings.biometricsAvailable
        T.Switch {
            id: biometricSwitch
            objectName: "biometricsSwitch"
            width: parent.width
            topPadding: BreloTheme.space5
            bottomPadding: BreloTheme.space5
            checked: settings.manager ? settings.manager.biometricsEnabled : false
            onToggled: settings.manager.biometricsEnabled = checked
            Accessible.name: qsTrId("unlock_with_touchid")
            HoverHandler { cursorShape: Qt.PointingHandCursor }
            BreloFocusRing { margin: 2; radius: 8 }
            implicitHeight: Math.max(implicitContentHeight, implicitIndicatorHeight) + topPadding + bottomPadding
            indicator: Rectangle {
                x: biometricSwitch.width - width
                y: (biometricSwitch.height - height) / 2
                implicitWidth: 44
                implicitHeight: 26
                radius: 13
                color: biometricSwitch.checked ? ThemeManager.accent : Qt.rgba(1, 1, 1, 0.16)
                Behavior on color { ColorAnimation { duration: 120 } }
                Rectangle {
                    x: biometricSwitch.checked ? parent.width - width - 2 : 2
                    y: 2
                    width: 22
                    height: 22
                    radius: 11
                    color: "white"
                    Behavior on x { NumberAnimation { duration: 120 } }
                }
            }
            contentItem: RowLayout {
                spacing: BreloTheme.space6
                BreloIcon {
                    Layout.preferredWidth: 22
                    symbol: "touchid"
                    size: 20
                    color: ThemeManager.accent
                }
                Text {
                    Layout.fillWidth: true
                    Layout.rightMargin: 56
                    text: qsTrId("unlock_with_touchid")
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.family: BreloTheme.uiFont
                    font.pixelSize: BreloTheme.fontBody
                    color: BreloTheme.text
                }
            }
        }
    }

    Text {
        objectName: "passcodeError"
        width: Math.min(parent.width, 640)
        x: (parent.width - width) / 2
        visible: settings.error.length > 0
        text: settings.error
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.family: BreloTheme.uiFont
        font.pixelSize: BreloTheme.fontFootnote
        color: BreloTheme.destructive
    }

    BreloSheet {
        id: entrySheet
        objectName: "passcodeSheet"
        property bool changing: false
        width: Math.min(420, root.width - 32)
        height: Math.min(600, root.height - 32)
        function openFor(change) { changing = change; open() }
        contentItem: Loader {
            // A new keypad for every opening: it starts empty. It is loaded by
            // its address, which hands it the manager before it completes.
            readonly property bool shown: entrySheet.visible
            focus: true
            onShownChanged: {
                if (!shown) {
                    source = ""
                    return
                }
                setSource("PasscodeEntryView.qml", {
                    objectName: "setKeypad",
                    focus: true,
                    drawsBackground: false,
                    mode: PasscodeEntryModel.Set,
                    length: 4,
                    manager: settings.manager
                })
            }
            onLoaded: (item as PasscodeEntryView).completed.connect(code => {
                settings.storePasscode(code)
                entrySheet.close()
            })
        }
    }

    component ActionRow: T.AbstractButton {
        id: action
        property string title
        property color tint
        Accessible.name: title
        width: parent ? parent.width : implicitWidth
        topPadding: BreloTheme.space5
        bottomPadding: BreloTheme.space5
        implicitHeight: contentItem.implicitHeight + topPadding + bottomPadding
        height: visible ? implicitHeight : 0
        HoverHandler { cursorShape: Qt.PointingHandCursor }
        BreloFocusRing { margin: 2; radius: 8 }
        contentItem: Text {
            text: action.title
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.family: BreloTheme.uiFont
            font.pixelSize: BreloTheme.fontBody
            color: action.tint
            opacity: action.down ? 0.6 : 1
        }
    }
}
