import QtQuick
import QtQuick.Controls.Basic as C
import QtQuick.Layouts
import QtQuick.Templates as T
import Brelo.Media
import Brelo.Platform
import Brelo.Profiles
import Brelo.Session
import Brelo.Style

// The own-profile editor as a centred modal panel: the picture (uploaded
// the moment it is picked), the user name with its availability mark, the
// bio, and "save". Escape cancels; Enter in the name field saves.
BreloSheet {
    id: sheet
    width: Math.min((T.Overlay.overlay ? T.Overlay.overlay.width : 480) - 32, 480)
    height: Math.min(content.implicitHeight, (T.Overlay.overlay ? T.Overlay.overlay.height : 640) - 32)
    readonly property alias viewModel: vm


    EditProfileViewModel {
        id: vm
        authService: AuthService
        onDismissRequested: sheet.close()
    }
    onAboutToShow: vm.open()
    onOpened: nameField.forceActiveFocus()

    component FieldSection: Column {
        id: section
        property string title
        // The field inside, whose keyboard focus the card's ring shows.
        property Item field: null
        default property alias content: box.data
        width: parent ? parent.width : 0
        spacing: BreloTheme.space3
        Text {
            text: section.title.toUpperCase()
            textFormat: Text.PlainText
            color: BreloTheme.textSecondary
            font.family: BreloTheme.uiFont
            font.pixelSize: BreloTheme.fontCaption
            font.weight: Font.Medium
        }
        Item {
            width: parent.width
            implicitHeight: box.childrenRect.height + 20
            height: implicitHeight
            BreloGlass { anchors.fill: parent; variant: "clear"; radius: 12 }
            BreloFocusRing { target: section.field; radius: 15 }
            Item {
                id: box
                x: 14
                y: 10
                width: parent.width - 28
                height: childrenRect.height
            }
        }
    }

    // The sheet reaches into its content (its height, the name field's focus),
    // so the content is built with the sheet rather than deferred.
    contentItem: FocusScope { // qmllint disable deferred-property-id
        id: content
        implicitHeight: bar.height + body.implicitHeight + 48
        Keys.onEscapePressed: sheet.close()

        // ---- bar: cancel, title, save
        Item {
            id: bar
            width: parent.width
            height: 52
            T.AbstractButton {
                objectName: "editCancel"
                Accessible.name: qsTrId("cancel")
                anchors.left: parent.left
                anchors.leftMargin: BreloTheme.space10
                anchors.verticalCenter: parent.verticalCenter
                implicitWidth: contentItem.implicitWidth
                implicitHeight: 32
                onClicked: sheet.close()
                HoverHandler { cursorShape: Qt.PointingHandCursor }
                BreloFocusRing { margin: 0; radius: 8 }
                contentItem: Text {
                    text: qsTrId("cancel")
                    textFormat: Text.PlainText
                    verticalAlignment: Text.AlignVCenter
                    color: BreloTheme.textSecondary
                    font.family: BreloTheme.uiFont
                    font.pixelSize: BreloTheme.fontBody
                }
            }
            Text {
                anchors.centerIn: parent
                text: qsTrId("edit")
                textFormat: Text.PlainText
                color: BreloTheme.text
                font.family: BreloTheme.uiFont
                font.pixelSize: BreloTheme.fontHeadline
                font.weight: Font.DemiBold
            }
            T.AbstractButton {
                id: saveButton
                objectName: "editSave"
                Accessible.name: qsTrId("save")
                anchors.right: parent.right
                anchors.rightMargin: BreloTheme.space10
                anchors.verticalCenter: parent.verticalCenter
                implicitWidth: contentItem.implicitWidth
                implicitHeight: 32
                enabled: !vm.isSaving
                onClicked: vm.save()
                HoverHandler { cursorShape: Qt.PointingHandCursor }
                BreloFocusRing { margin: 0; radius: 8 }
                contentItem: Text {
                    text: qsTrId("save")
                    textFormat: Text.PlainText
                    verticalAlignment: Text.AlignVCenter
                    color: ThemeManager.accent
                    opacity: saveButton.enabled ? (saveButton.down ? 0.6 : 1) : 0.4
                    font.family: BreloTheme.uiFont
                    font.pixelSize: BreloTheme.fontBody
                    font.weight: Font.DemiBold
                }
            }
        }

        Flickable {
            anchors.top: bar.bottom
            anchors.bottom: parent.bottom
            width: parent.width
            contentHeight: body.implicitHeight + 48
            boundsBehavior: Flickable.StopAtBounds
            clip: true

            Column {
                id: body
                x: 24
                y: 12
                width: parent.width - 48
                spacing: BreloTheme.space10

                // ---- picture
                Item {
                    objectName: "editAvatar"
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 80
                    height: 80
                    ProfileAvatar {
                        anchors.fill: parent
                        visible: !vm.hasAvatarImage
                        source: vm.avatarUrl
                        initial: vm.initial
                        letterSize: 32
                    }
                    PictureItem {
                        objectName: "avatarPreview"
                        anchors.fill: parent
                        visible: vm.hasAvatarImage
                        // A QImage: Qt 6.4 has no QML declaration for it, so its type check is off.
                        image: vm.avatarImage // qmllint disable type
                        fillMode: PaintedPicture.Fill
                        radius: 40
                    }
                    Rectangle {
                        anchors.fill: parent
                        radius: 40
                        color: Qt.rgba(0, 0, 0, 0.3)
                        opacity: vm.isUploadingAvatar ? 0 : 1
                        BreloIcon { anchors.centerIn: parent; symbol: "camera.fill"; size: 20; color: "white" }
                    }
                    Rectangle {
                        anchors.fill: parent
                        radius: 40
                        visible: vm.isUploadingAvatar
                        color: Qt.rgba(0, 0, 0, 0.4)
                        BusyDots { anchors.centerIn: parent; size: 24; color: "white" }
                    }
                    T.AbstractButton {
                        objectName: "pickPhotoButton"
                        Accessible.name: qsTrId("choose_photo")
                        anchors.fill: parent
                        // A second picture waits until the first upload has ended.
                        enabled: !vm.isUploadingAvatar
                        onClicked: if (vm.mayChoosePhoto()) photoDialog.open()
                        HoverHandler { cursorShape: Qt.PointingHandCursor }
                        BreloFocusRing {}
                    }
                }

                // ---- user name
                Column {
                    width: parent.width
                    spacing: BreloTheme.space2
                    FieldSection {
                        title: qsTrId("username")
                        field: nameField
                        RowLayout {
                            width: parent.width
                            spacing: BreloTheme.space2
                            Text {
                                text: "@"
                                textFormat: Text.PlainText
                                color: BreloTheme.textSecondary
                                font.family: BreloTheme.uiFont
                                font.pixelSize: BreloTheme.fontBody
                            }
                            C.TextField {
                                id: nameField
                                objectName: "usernameField"
                                Layout.fillWidth: true
                                text: vm.username
                                placeholderText: qsTrId("username")
                                placeholderTextColor: BreloTheme.textSecondary
                                color: BreloTheme.text
                                font.family: BreloTheme.uiFont
                                font.pixelSize: BreloTheme.fontBody
                                inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText | Qt.ImhPreferLowercase
                                background: null
                                padding: 0
                                onTextEdited: vm.username = text
                                onAccepted: vm.save()
                            }
                            BreloIcon {
                                objectName: "usernameMark"
                                visible: vm.usernameAvailable !== undefined && vm.usernameAvailable !== null
                                symbol: vm.usernameAvailable === true ? "checkmark.circle.fill" : "xmark.circle.fill"
                                size: 16
                                color: vm.usernameAvailable === true ? BreloTheme.green : BreloTheme.destructive
                            }
                        }
                    }
                    Text {
                        objectName: "usernameError"
                        visible: vm.usernameError.length > 0
                        leftPadding: BreloTheme.space2
                        text: vm.usernameError
                        textFormat: Text.PlainText
                        color: BreloTheme.destructive
                        font.family: BreloTheme.uiFont
                        font.pixelSize: BreloTheme.fontCaption
                    }
                }

                // ---- bio
                FieldSection {
                    title: qsTrId("bio")
                    field: bioField
                    C.TextArea {
                        id: bioField
                        objectName: "bioField"
                        width: parent.width
                        height: Math.max(80, implicitHeight)
                        text: vm.bio
                        textFormat: TextEdit.PlainText
                        wrapMode: TextEdit.Wrap
                        color: BreloTheme.text
                        font.family: BreloTheme.uiFont
                        font.pixelSize: BreloTheme.fontBody
                        background: null
                        padding: 0
                        onTextChanged: if (text !== vm.bio) vm.bio = text
                        Text {
                            y: 0
                            visible: bioField.text.length === 0
                            text: qsTrId("bio_placeholder")
                            textFormat: Text.PlainText
                            color: BreloTheme.textSecondary
                            opacity: 0.5
                            font: bioField.font
                        }
                    }
                }

                Text {
                    objectName: "editError"
                    width: parent.width
                    visible: vm.errorMessage.length > 0
                    text: vm.errorMessage
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: BreloTheme.destructive
                    font.family: BreloTheme.uiFont
                    font.pixelSize: BreloTheme.fontFootnote
                }
                Text {
                    objectName: "profileUpdated"
                    visible: vm.showSaved
                    opacity: vm.showSaved ? 1 : 0
                    Behavior on opacity { NumberAnimation { duration: 250 } }
                    text: qsTrId("profile_updated")
                    textFormat: Text.PlainText
                    color: BreloTheme.green
                    font.family: BreloTheme.uiFont
                    font.pixelSize: BreloTheme.fontFootnote
                }
            }
        }
    }

    BreloFileDialog {
        id: photoDialog
        objectName: "profilePhotoDialog"
        title: qsTrId("edit")
        // Closed with the sheet (by cancel, by the lock): a picture picked
        // afterwards would change the photo with no sheet to cancel it.
        hostShown: sheet.opened
        onPicked: (files) => vm.pickPhoto(files[0])
    }
}
