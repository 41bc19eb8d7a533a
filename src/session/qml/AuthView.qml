import QtQuick
import QtQuick.Layouts
import Brelo.Session
import Brelo.Style

// The sign-in screen: e-mail, code, then a user name when the account has
// none. The presenter sets `initialStep` and `isAddingAccount`; the screen
// asks to be closed through dismissRequested(). Its backdrop is the
// presenter's.
Item {
    id: root
    property int initialStep: AuthViewModel.Email
    property bool isAddingAccount: false
    readonly property alias viewModel: vm
    signal dismissRequested()


    AuthViewModel {
        id: vm
        authService: AuthService
        initialStep: root.initialStep
        isAddingAccount: root.isAddingAccount
        onDismissRequested: root.dismissRequested()
        onStepChanged: stepFade.restart()
    }

    Component.onCompleted: vm.appear()
    onVisibleChanged: if (visible) vm.appear()

    // Return or Enter in a field presses the step's primary button; Escape on
    // the code step goes back to the address (elsewhere it is the presenter's).
    function submitStep() {
        if (vm.step === AuthViewModel.Email) { if (vm.canSendCode) vm.sendCode() }
        else if (vm.step === AuthViewModel.Code) { if (vm.canVerify) vm.verify() }
        else if (vm.canContinue) vm.completeRegistration()
    }
    Keys.onEscapePressed: (event) => {
        if (vm.step === AuthViewModel.Code) {
            vm.back()
            event.accepted = true
        } else {
            event.accepted = false
        }
    }

    ColumnLayout {
        id: column
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(parent.width, 440)
        spacing: 0

        Item { Layout.fillHeight: true }

        Text {
            objectName: "authTitle"
            Layout.fillWidth: true
            Layout.leftMargin: BreloTheme.space12
            Layout.rightMargin: BreloTheme.space12
            text: vm.title
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            font.family: BreloTheme.uiFont
            font.pixelSize: BreloTheme.fontDisplaySmall
            font.weight: Font.Bold
            font.letterSpacing: -1
            color: "white"
        }
        Text {
            objectName: "authSubtitle"
            Layout.fillWidth: true
            Layout.topMargin: BreloTheme.space4
            Layout.leftMargin: BreloTheme.space12
            Layout.rightMargin: BreloTheme.space12
            text: vm.subtitle
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            lineHeight: 1.15
            font.family: BreloTheme.monoFont
            font.pixelSize: BreloTheme.fontSubhead
            font.weight: Font.Medium
            color: BreloTheme.textSecondary
        }

        Item {
            id: stepArea
            Layout.fillWidth: true
            Layout.topMargin: BreloTheme.space16
            Layout.leftMargin: BreloTheme.space12
            Layout.rightMargin: BreloTheme.space12
            implicitHeight: steps.implicitHeight

            NumberAnimation {
                id: stepFade
                target: steps
                property: "opacity"
                from: 0
                to: 1
                duration: 250
                easing.type: Easing.InOutQuad
            }

            ColumnLayout {
                id: steps
                width: parent.width
                spacing: BreloTheme.space7

                // E-mail step
                BreloTextField {
                    id: emailField
                    objectName: "emailField"
                    visible: vm.step === AuthViewModel.Email
                    Layout.fillWidth: true
                    symbol: "envelope"
                    placeholderText: qsTrId("email")
                    inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
                    text: vm.email
                    onTextEdited: vm.email = input.text
                }
                BreloPrimaryButton {
                    objectName: "sendCodeButton"
                    visible: vm.step === AuthViewModel.Email
                    Layout.fillWidth: true
                    Layout.topMargin: BreloTheme.space4
                    text: qsTrId("send_code")
                    enabled: vm.canSendCode
                    onClicked: vm.sendCode()
                }

                // Code step
                BreloTextField {
                    id: codeField
                    objectName: "codeField"
                    visible: vm.step === AuthViewModel.Code
                    Layout.fillWidth: true
                    symbol: "number"
                    placeholderText: qsTrId("code")
                    inputMethodHints: Qt.ImhDigitsOnly
                    text: vm.code
                    onTextEdited: vm.code = input.text
                }
                BreloPrimaryButton {
                    objectName: "verifyButton"
                    visible: vm.step === AuthViewModel.Code
                    Layout.fillWidth: true
                    Layout.topMargin: BreloTheme.space4
                    text: qsTrId("verify")
                    enabled: vm.canVerify
                    onClicked: vm.verify()
                }
                BreloTextButton {
                    objectName: "resendButton"
                    visible: vm.step === AuthViewModel.Code
                    Layout.alignment: Qt.AlignHCenter
                    Layout.topMargin: 4 - 14
                    font.pixelSize: BreloTheme.fontFootnote
                    text: qsTrId("resend_code")
                    onClicked: vm.sendCode()
                }
                // A mistyped address is corrected on the first step.
                BreloTextButton {
                    objectName: "backButton"
                    visible: vm.step === AuthViewModel.Code
                    Layout.alignment: Qt.AlignHCenter
                    Layout.topMargin: -10
                    font.pixelSize: BreloTheme.fontFootnote
                    text: qsTrId("back")
                    onClicked: vm.back()
                }

                // User-name step
                BreloTextField {
                    id: usernameField
                    objectName: "usernameField"
                    visible: vm.step === AuthViewModel.Username
                    Layout.fillWidth: true
                    symbol: "at"
                    placeholderText: qsTrId("username")
                    inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText | Qt.ImhPreferLowercase
                    text: vm.username
                    onTextEdited: vm.username = input.text

                    BreloIcon {
                        objectName: "availabilityMark"
                        visible: typeof vm.usernameAvailable === "boolean"
                        size: 18
                        symbol: vm.usernameAvailable === true ? "checkmark.circle.fill" : "xmark.circle.fill"
                        color: vm.usernameAvailable === true ? BreloTheme.systemGreen : BreloTheme.destructive
                    }
                }
                Text {
                    objectName: "usernameStatus"
                    visible: vm.step === AuthViewModel.Username && vm.usernameStatus !== AuthViewModel.None
                    Layout.fillWidth: true
                    Layout.leftMargin: BreloTheme.space8
                    text: {
                        switch (vm.usernameStatus) {
                        case AuthViewModel.TooShort: return qsTrId("username_too_short")
                        case AuthViewModel.Available: return qsTrId("username_available")
                        case AuthViewModel.Taken: return qsTrId("username_taken")
                        case AuthViewModel.CheckFailed: return qsTrId("username_check_failed")
                        }
                        return ""
                    }
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.family: BreloTheme.uiFont
                    font.pixelSize: BreloTheme.fontCaption
                    color: vm.usernameStatus === AuthViewModel.Available ? BreloTheme.systemGreen
                         : vm.usernameStatus === AuthViewModel.Taken ? BreloTheme.destructive
                         : BreloTheme.textSecondary
                }
                BreloPrimaryButton {
                    objectName: "continueButton"
                    visible: vm.step === AuthViewModel.Username
                    Layout.fillWidth: true
                    Layout.topMargin: BreloTheme.space4
                    text: qsTrId("continue")
                    enabled: vm.canContinue
                    onClicked: vm.completeRegistration()
                }
            }
        }

        // Why the last action failed (on the user-name step: why the name
        // could not be stored).
        Text {
            objectName: "errorLine"
            visible: vm.showsErrorLine
            Layout.fillWidth: true
            Layout.topMargin: BreloTheme.space6
            Layout.leftMargin: BreloTheme.space12
            Layout.rightMargin: BreloTheme.space12
            text: vm.errorMessage
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            font.family: BreloTheme.uiFont
            font.pixelSize: BreloTheme.fontFootnote
            color: BreloTheme.destructive
        }

        Item { Layout.fillHeight: true }

        BreloTextButton {
            objectName: "cancelButton"
            visible: vm.showsCancel
            Layout.alignment: Qt.AlignHCenter
            Layout.bottomMargin: 60
            text: qsTrId("cancel")
            onClicked: vm.cancel()
        }
    }

    // The field of the step on screen takes the keyboard.
    Connections { target: emailField.input; function onAccepted() { root.submitStep() } }
    Connections { target: codeField.input; function onAccepted() { root.submitStep() } }
    Connections { target: usernameField.input; function onAccepted() { root.submitStep() } }

    // After a failure it keeps (or gets back) the keyboard, so the text can
    // be corrected at once.
    Connections {
        target: vm
        function onStepChanged() { root.focusStep() }
        function onErrorMessageChanged() { if (vm.errorMessage.length > 0) root.focusStep() }
    }
    function focusStep() {
        if (vm.step === AuthViewModel.Email) emailField.input.forceActiveFocus()
        else if (vm.step === AuthViewModel.Code) codeField.input.forceActiveFocus()
        else usernameField.input.forceActiveFocus()
    }
    Timer { interval: 0; running: root.visible; onTriggered: root.focusStep() }
}
