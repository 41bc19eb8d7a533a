pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Brelo.Media
import Brelo.Session
import Brelo.Settings
import Brelo.Style

// The blocked users with an unblock button each. A row goes once the service
// has accepted; a failure keeps it and says why.
SettingsScreen {
    id: root
    title: qsTrId("blocked_list")
    property alias authService: users.authService
    readonly property alias model: users

    BlockedUsersModel {
        id: users
        authService: AuthService
        onUnblockFailed: (message) => {
            errorSheet.message = message
            errorSheet.open()
        }
    }
    Component.onCompleted: users.load()

    // Loading and empty states stand in the middle of the screen.
    Item {
        width: parent.width
        height: root.height - 2 * root.padding
        visible: users.loading || users.count === 0
        T.BusyIndicator {
            id: spinner
            objectName: "blockedLoading"
            anchors.centerIn: parent
            running: users.loading
            visible: running
            contentItem: Item {
                implicitWidth: 28
                implicitHeight: 28
                Rectangle {
                    anchors.fill: parent
                    radius: width / 2
                    color: "transparent"
                    border.width: 3
                    border.color: Qt.rgba(ThemeManager.accent.r, ThemeManager.accent.g, ThemeManager.accent.b, 0.25)
                }
                Rectangle {
                    width: 8; height: 8; radius: 4
                    color: ThemeManager.accent
                    x: parent.width / 2 - 4 + 10 * Math.cos(angle)
                    y: parent.height / 2 - 4 + 10 * Math.sin(angle)
                    property real angle
                    NumberAnimation on angle { from: 0; to: 2 * Math.PI; duration: 900; loops: Animation.Infinite; running: spinner.running }
                }
            }
        }
        Column {
            objectName: "blockedEmpty"
            anchors.centerIn: parent
            visible: !users.loading && users.count === 0
            spacing: BreloTheme.space6
            BreloIcon {
                anchors.horizontalCenter: parent.horizontalCenter
                symbol: "nosign"
                size: 40
                color: BreloTheme.textSecondary
                opacity: 0.5
            }
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: qsTrId("no_blocked_users")
                textFormat: Text.PlainText
                font.family: BreloTheme.uiFont
                font.pixelSize: BreloTheme.fontBody
                color: BreloTheme.textSecondary
            }
        }
    }

    SettingsCard {
        objectName: "blockedCard"
        visible: !users.loading && users.count > 0
        Repeater {
            model: users
            Column {
                id: entry
                required property string userId
                required property string displayName
                required property string username
                required property string initial
                required property string avatarUrl
                required property bool busy
                required property int index
                objectName: "blockedRow_" + userId
                width: parent.width
                RowLayout {
                    width: parent.width
                    height: 60
                    spacing: BreloTheme.space6
                    Item {
                        Layout.preferredWidth: 44
                        Layout.preferredHeight: 44
                        Rectangle {
                            anchors.fill: parent
                            radius: 22
                            color: Qt.rgba(ThemeManager.accent.r, ThemeManager.accent.g, ThemeManager.accent.b, 0.2)
                            Text {
                                anchors.centerIn: parent
                                text: entry.initial
                                textFormat: Text.PlainText
                                font.family: BreloTheme.uiFont
                                font.pixelSize: BreloTheme.fontTitle3
                                font.weight: Font.DemiBold
                                color: ThemeManager.accent
                            }
                        }
                        CircleImage {
                            anchors.fill: parent
                            visible: entry.avatarUrl.length > 0
                            source: entry.avatarUrl
                        }
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        Layout.minimumWidth: 0
                        spacing: BreloTheme.space1
                        Text {
                            Layout.fillWidth: true
                            text: entry.displayName
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            font.family: BreloTheme.uiFont
                            font.pixelSize: BreloTheme.fontCallout
                            font.weight: Font.Medium
                            color: BreloTheme.text
                        }
                        Text {
                            Layout.fillWidth: true
                            visible: entry.username.length > 0
                            text: "@" + entry.username
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            font.family: BreloTheme.uiFont
                            font.pixelSize: BreloTheme.fontSubhead
                            color: BreloTheme.textSecondary
                        }
                    }
                    T.AbstractButton {
                        id: unblockButton
                        objectName: "unblockButton"
                        Accessible.name: qsTrId("unblock")
                        enabled: !entry.busy
                        padding: BreloTheme.space3
                        implicitWidth: implicitContentWidth + leftPadding + rightPadding
                        implicitHeight: implicitContentHeight + topPadding + bottomPadding
                        onClicked: users.unblock(entry.userId)
                        HoverHandler { cursorShape: unblockButton.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor }
                        BreloFocusRing { margin: 0; radius: 8 }
                        contentItem: Text {
                            text: qsTrId("unblock")
                            textFormat: Text.PlainText
                            font.family: BreloTheme.uiFont
                            font.pixelSize: BreloTheme.fontFootnote
                            font.weight: Font.Medium
                            color: ThemeManager.accent
                            opacity: unblockButton.enabled ? (unblockButton.down ? 0.6 : 1) : 0.4
                        }
                    }
                }
                SettingsDivider {
                    objectName: "blockedDivider"
                    visible: entry.index < users.count - 1
                    inset: 56
                }
            }
        }
    }

    BreloSheet {
        id: errorSheet
        objectName: "unblockErrorDialog"
        property string message
        width: Math.min(360, root.width - 48)
        contentItem: Column {
            padding: BreloTheme.space12
            spacing: BreloTheme.space7
            Text {
                width: errorSheet.width - 48
                text: qsTrId("error")
                textFormat: Text.PlainText
                font.family: BreloTheme.uiFont
                font.pixelSize: BreloTheme.fontHeadline
                font.weight: Font.DemiBold
                color: BreloTheme.text
            }
            Text {
                objectName: "unblockErrorText"
                width: errorSheet.width - 48
                text: errorSheet.message
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.family: BreloTheme.uiFont
                font.pixelSize: BreloTheme.fontSubhead
                color: BreloTheme.textSecondary
            }
            BreloPrimaryButton {
                objectName: "unblockErrorOk"
                anchors.right: parent.right
                anchors.rightMargin: BreloTheme.space12
                text: "OK"
                onClicked: errorSheet.close()
            }
        }
    }
}
