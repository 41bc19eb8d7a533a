pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Brelo.Settings
import Brelo.Style

// The four-digit keypad with its row of dots, in unlock or set mode. Digit
// keys and Backspace on the keyboard work like the pad. `completed` reports
// the accepted code (empty after a fingerprint match).
Item {
    id: root
    property alias mode: entry.mode
    property alias length: entry.length
    property alias manager: entry.manager
    readonly property alias model: entry
    // The keypad counts as shown only in a visible, not minimised window.
    property bool windowShown: visible && Window.window !== null && Window.visibility !== Window.Minimized
                               && Window.visibility !== Window.Hidden
    // Off inside a sheet, which draws its own.
    property bool drawsBackground: true
    signal completed(string code)


    focus: true
    activeFocusOnTab: false

    PasscodeEntryModel {
        id: entry
        length: 4
        active: root.windowShown
        onCompleted: (code) => root.completed(code)
    }

    Keys.onPressed: (event) => {
        if (event.key >= Qt.Key_0 && event.key <= Qt.Key_9) {
            entry.append(String(event.key - Qt.Key_0))
            event.accepted = true
        } else if (event.key === Qt.Key_Backspace || event.key === Qt.Key_Delete) {
            entry.deleteLast()
            event.accepted = true
        }
    }

    Rectangle {
        anchors.fill: parent
        visible: root.drawsBackground
        color: ThemeManager.background
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: BreloTheme.space16
        anchors.rightMargin: BreloTheme.space16
        anchors.bottomMargin: BreloTheme.space12
        spacing: BreloTheme.space14

        Item { Layout.fillHeight: true }

        Text {
            objectName: "passcodeTitle"
            Layout.fillWidth: true
            text: entry.title
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            font.family: BreloTheme.uiFont
            font.pixelSize: BreloTheme.fontHeadline
            font.weight: Font.Medium
            color: BreloTheme.text
        }

        Row {
            objectName: "passcodeDots"
            Layout.alignment: Qt.AlignHCenter
            spacing: BreloTheme.space10
            Repeater {
                model: entry.length
                Rectangle {
                    required property int index
                    objectName: "passcodeDot_" + index
                    readonly property bool filled: index < entry.typedCount
                    width: 16
                    height: 16
                    radius: 8
                    color: filled ? ThemeManager.accent : "transparent"
                    border.width: 1.5
                    border.color: BreloTheme.textSecondary
                }
            }
        }

        // The error, or while a scan waits, where to put the finger.
        Text {
            objectName: "passcodeMessage"
            Layout.fillWidth: true
            Layout.preferredHeight: 36
            readonly property bool showsError: entry.error.length > 0
            text: showsError ? entry.error : (entry.scanning ? entry.scanHint : "")
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignTop
            wrapMode: Text.Wrap
            maximumLineCount: 2
            font.family: BreloTheme.uiFont
            font.pixelSize: BreloTheme.fontFootnote
            color: showsError ? BreloTheme.destructive : BreloTheme.textSecondary
        }

        Item { Layout.fillHeight: true }

        Grid {
            id: pad
            objectName: "numberPad"
            Layout.alignment: Qt.AlignHCenter
            columns: 3
            rowSpacing: BreloTheme.space9
            columnSpacing: BreloTheme.space14
            opacity: entry.busy ? 0.6 : 1

            Repeater {
                model: 9
                PadKey {
                    required property int index
                    digit: String(index + 1)
                    onClicked: entry.append(digit)
                }
            }
            // Row four: the fingerprint key or a blank, 0, delete.
            Item {
                width: 72
                height: 72
                T.AbstractButton {
                    id: fingerprintKey
                    objectName: "fingerprintKey"
                    anchors.fill: parent
                    visible: entry.showsBiometricButton
                    focusPolicy: Qt.NoFocus
                    onClicked: entry.tryBiometrics()
                    Accessible.name: qsTrId("unlock_with_touchid")
                    HoverHandler { cursorShape: Qt.PointingHandCursor }
                    contentItem: Item {
                        BreloIcon {
                            anchors.centerIn: parent
                            symbol: entry.biometricSymbol
                            size: 30
                            color: entry.scanning ? ThemeManager.accent : BreloTheme.text
                            opacity: fingerprintKey.down ? 0.6 : 1
                        }
                    }
                }
            }
            PadKey { digit: "0"; onClicked: entry.append(digit) }
            T.AbstractButton {
                id: deleteKey
                objectName: "deleteKey"
                width: 72
                height: 72
                focusPolicy: Qt.NoFocus
                onClicked: entry.deleteLast()
                Accessible.name: qsTrId("delete")
                HoverHandler { cursorShape: Qt.PointingHandCursor }
                contentItem: Item {
                    BreloIcon {
                        anchors.centerIn: parent
                        symbol: "delete.left"
                        size: 26
                        color: BreloTheme.text
                        opacity: deleteKey.down ? 0.6 : 1
                    }
                }
            }
        }
    }

    component PadKey: T.AbstractButton {
        id: key
        property string digit
        objectName: "padKey_" + digit
        Accessible.name: digit
        width: 72
        height: 72
        focusPolicy: Qt.NoFocus
        HoverHandler { cursorShape: Qt.PointingHandCursor }
        background: Rectangle {
            radius: width / 2
            color: Qt.rgba(1, 1, 1, key.down ? 0.14 : (key.hovered ? 0.09 : 0.06))
        }
        contentItem: Text {
            text: key.digit
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            font.family: BreloTheme.uiFont
            font.pixelSize: BreloTheme.fontDisplay
            color: BreloTheme.text
        }
    }
}
