import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Brelo.Style

// A modal alert: title, optional message, optional one-line field and up to
// two buttons. Return confirms, Escape (or a click outside) cancels; the
// field takes focus when the alert opens.
BreloSheet {
    id: alert
    property string title
    property string message
    property bool hasField: false
    property alias text: field.text
    property string placeholder
    property string confirmText
    property string cancelText
    property bool destructive: false
    property bool confirmed: false

    signal accepted()
    signal rejected()

    // Over everything, also when declared inside a sheet.
    parent: T.Overlay.overlay
    width: Math.min(T.Overlay.overlay ? T.Overlay.overlay.width - 48 : 340, 340)
    height: content.implicitHeight
    closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutside

    function confirm() {
        confirmed = true
        close()
        accepted()
    }
    onAboutToShow: confirmed = false
    onOpened: {
        if (hasField) {
            field.input.forceActiveFocus()
            field.input.selectAll()
        } else {
            content.forceActiveFocus()
        }
    }
    onClosed: if (!confirmed) rejected()

    component AlertButton: T.AbstractButton {
        id: button
        property color tint: BreloTheme.text
        property bool strong: false
        Layout.fillWidth: true
        implicitHeight: 44
        focusPolicy: Qt.NoFocus
        contentItem: Text {
            text: button.text
            textFormat: Text.PlainText
            color: button.tint
            opacity: button.down ? 0.6 : 1
            font.family: BreloTheme.uiFont
            font.pixelSize: BreloTheme.fontCallout
            font.weight: button.strong ? Font.DemiBold : Font.Normal
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
        }
        background: Rectangle {
            color: Qt.rgba(1, 1, 1, button.hovered ? 0.05 : 0)
            radius: 12
        }
        HoverHandler { cursorShape: Qt.PointingHandCursor }
    }

    // Parts of the content have ids, so it is built with the popup instead of
    // being deferred; the popup has no content of its own that deferring would
    // spare, which Qt 6.4's qmllint cannot tell.
    contentItem: FocusScope { // qmllint disable deferred-property-id
        id: content
        implicitHeight: column.implicitHeight + 40
        Keys.onReturnPressed: alert.confirm()
        Keys.onEnterPressed: alert.confirm()

        ColumnLayout {
            id: column
            anchors.fill: parent
            anchors.margins: BreloTheme.space10
            spacing: BreloTheme.space5

            Text {
                objectName: "alertTitle"
                Layout.fillWidth: true
                text: alert.title
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                color: BreloTheme.text
                font.family: BreloTheme.uiFont
                font.pixelSize: BreloTheme.fontHeadline
                font.weight: Font.DemiBold
            }
            Text {
                objectName: "alertMessage"
                Layout.fillWidth: true
                visible: alert.message.length > 0
                text: alert.message
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                color: BreloTheme.textSecondary
                font.family: BreloTheme.uiFont
                font.pixelSize: BreloTheme.fontSubhead
            }
            BreloTextField {
                id: field
                objectName: "alertField"
                Layout.fillWidth: true
                Layout.topMargin: BreloTheme.space3
                visible: alert.hasField
                placeholderText: alert.placeholder
                input.onAccepted: alert.confirm()
            }
            RowLayout {
                Layout.fillWidth: true
                Layout.topMargin: BreloTheme.space3
                spacing: BreloTheme.space4
                AlertButton {
                    objectName: "alertCancel"
                    visible: alert.cancelText.length > 0
                    text: alert.cancelText
                    tint: BreloTheme.textSecondary
                    onClicked: alert.close()
                }
                AlertButton {
                    objectName: "alertConfirm"
                    visible: alert.confirmText.length > 0
                    text: alert.confirmText
                    strong: true
                    tint: alert.destructive ? BreloTheme.destructive : ThemeManager.accent
                    onClicked: alert.confirm()
                }
            }
        }
    }
}
