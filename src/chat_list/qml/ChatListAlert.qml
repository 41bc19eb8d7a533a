import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Brelo.Style

// A confirmation over the window: title, message, a destructive button and
// "cancel". Escape cancels; Return never confirms a deletion.
T.Popup {
    id: alert
    property string title
    property string message
    property string confirmText
    signal confirmed()
    signal cancelled()


    modal: true
    focus: true
    closePolicy: T.Popup.CloseOnEscape
    anchors.centerIn: T.Overlay.overlay
    width: Math.min(320, (parent ? parent.width : 320) - 48)
    padding: BreloTheme.space10
    property bool answered: false
    onOpened: { answered = false; cancelButton.forceActiveFocus() }
    onClosed: if (!answered) alert.cancelled()

    background: Rectangle {
        color: ThemeManager.background
        radius: 18
        border.width: 1
        border.color: BreloTheme.borderHover
    }
    T.Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.5) }

    // Parts of the content have ids, so it is built with the popup instead of
    // being deferred; the popup has no content of its own that deferring would
    // spare, which Qt 6.4's qmllint cannot tell.
    contentItem: ColumnLayout { // qmllint disable deferred-property-id
        spacing: BreloTheme.space5
        Text {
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
            Layout.fillWidth: true
            text: alert.message
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            color: BreloTheme.textSecondary
            font.family: BreloTheme.uiFont
            font.pixelSize: BreloTheme.fontSubhead
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: BreloTheme.space4
            spacing: BreloTheme.space5
            BreloOutlineButton {
                id: cancelButton
                objectName: "alertCancel"
                // The two buttons share the row in halves.
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                text: qsTrId("cancel")
                onClicked: { alert.answered = true; alert.close(); alert.cancelled() }
            }
            T.Button {
                id: confirmButton
                objectName: "alertConfirm"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                implicitHeight: 44
                focusPolicy: Qt.TabFocus
                Keys.onReturnPressed: (event) => event.accepted = true
                Keys.onEnterPressed: (event) => event.accepted = true
                onClicked: { alert.answered = true; alert.close(); alert.confirmed() }
                Accessible.name: alert.confirmText
                background: Rectangle {
                    radius: 12
                    color: confirmButton.down ? Qt.darker(BreloTheme.destructive, 1.2) : BreloTheme.destructive
                }
                BreloFocusRing { radius: 15 }
                contentItem: Text {
                    text: alert.confirmText
                    textFormat: Text.PlainText
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    elide: Text.ElideRight
                    color: "white"
                    font.family: BreloTheme.uiFont
                    font.pixelSize: BreloTheme.fontBody
                    font.weight: Font.DemiBold
                }
            }
        }
    }
}
