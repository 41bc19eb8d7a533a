import QtQuick
import QtQuick.Layouts
import Brelo.Session
import Brelo.Style

// Where a start lands when the saved account's session is in a keyring that
// stays locked (the desktop's prompt to unlock it was cancelled): what
// happened, a way to try again, and the sign-in screen for another way in.
// The account stays saved.
Item {
    id: root

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(parent.width - 2 * BreloTheme.space12, 440)
        spacing: 0

        BreloIcon {
            Layout.alignment: Qt.AlignHCenter
            size: 44
            symbol: "lock.fill"
            color: BreloTheme.textSecondary
        }
        Text {
            objectName: "keyringLockedTitle"
            Layout.fillWidth: true
            Layout.topMargin: BreloTheme.space8
            text: qsTrId("keyring_locked_title")
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            font.family: BreloTheme.uiFont
            font.pixelSize: BreloTheme.fontTitle2
            font.weight: Font.Bold
            color: "white"
        }
        Text {
            objectName: "keyringLockedMessage"
            Layout.fillWidth: true
            Layout.topMargin: BreloTheme.space4
            // The account's name comes from the service: shown as plain text.
            text: AuthService.lockedAccountName.length > 0
                  ? qsTrId("keyring_locked_message_named").arg(AuthService.lockedAccountName)
                  : qsTrId("keyring_locked_message")
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            lineHeight: 1.15
            font.family: BreloTheme.uiFont
            font.pixelSize: BreloTheme.fontSubhead
            color: BreloTheme.textSecondary
        }
        BreloPrimaryButton {
            objectName: "unlockKeyringButton"
            Layout.fillWidth: true
            Layout.topMargin: BreloTheme.space16
            text: qsTrId("keyring_unlock")
            enabled: !AuthService.isUnlockingKeyring
            onClicked: AuthService.retryUnlock()
        }
        BreloTextButton {
            objectName: "signInInsteadButton"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: BreloTheme.space4
            font.pixelSize: BreloTheme.fontFootnote
            text: qsTrId("keyring_sign_in_instead")
            enabled: !AuthService.isUnlockingKeyring
            onClicked: AuthService.signInInstead()
        }
    }
}
