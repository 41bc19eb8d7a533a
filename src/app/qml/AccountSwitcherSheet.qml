pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Brelo
import Brelo.Session
import Brelo.Style

// The accounts saved on this machine, the active one marked, and a row to
// add another. A tap on an account switches to it; every tap closes the sheet.
Item {
    id: root
    signal closeRequested()
    signal addAccountRequested()
    readonly property alias viewModel: vm


    implicitWidth: 400
    implicitHeight: vm.sheetHeight

    // Arrow keys walk the rows like Tab and Shift+Tab.
    function moveFocus(from, forward) {
        const next = from.nextItemInFocusChain(forward)
        if (next)
            next.forceActiveFocus(forward ? Qt.TabFocusReason : Qt.BacktabFocusReason)
    }
    // The keyboard starts on the first row.
    function focusFirstRow() {
        for (let i = 0; i < rowsColumn.children.length; ++i) {
            const r = rowsColumn.children[i]
            if (r.objectName.startsWith("accountRow_")) {
                r.forceActiveFocus(Qt.TabFocusReason)
                return
            }
        }
        addRow.forceActiveFocus(Qt.TabFocusReason)
    }

    AccountSwitcherViewModel {
        id: vm
        authService: AuthService
        accountManager: AccountManager
        onDismissRequested: root.closeRequested()
        onAddAccountRequested: root.addAccountRequested()
    }

    ColumnLayout {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        anchors.leftMargin: BreloTheme.space6
        anchors.rightMargin: BreloTheme.space6
        anchors.verticalCenterOffset: -5
        spacing: BreloTheme.space3

        // Grab handle
        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: BreloTheme.space4
            Layout.bottomMargin: BreloTheme.space2
            implicitWidth: 36
            implicitHeight: 4
            radius: 2
            color: Qt.rgba(1, 1, 1, 0.4 * 0.35)
        }

        // Rows come and go with the saved accounts: a plain column keeps them out of
        // the grid layout while it is arranging.
        Column {
            id: rowsColumn
            Layout.fillWidth: true
            spacing: BreloTheme.space3

            Repeater {
                model: vm.rows
                delegate: T.AbstractButton {
                    id: row
                    required property var modelData
                    objectName: "accountRow_" + modelData.id
                    Accessible.role: Accessible.ListItem
                    Accessible.name: modelData.displayName
                    Accessible.selectable: true
                    Accessible.selected: modelData.isActive
                    width: rowsColumn.width
                    implicitHeight: 52
                    padding: 0
                    onClicked: vm.select(modelData.id)
                    HoverHandler { cursorShape: Qt.PointingHandCursor }
                    focusPolicy: Qt.StrongFocus
                    Keys.onReturnPressed: row.clicked()
                    Keys.onEnterPressed: row.clicked()
                    Keys.onUpPressed: root.moveFocus(row, false)
                    Keys.onDownPressed: root.moveFocus(row, true)

                    background: Rectangle {
                        radius: 14
                        color: row.down ? Qt.rgba(1, 1, 1, 0.09) : row.hovered ? Qt.rgba(1, 1, 1, 0.065) : BreloTheme.surfaceElevated
                    }
                    BreloFocusRing { radius: 17 }
                    contentItem: RowLayout {
                        spacing: BreloTheme.space6
                        AccountAvatar {
                            Layout.leftMargin: BreloTheme.space6
                            imageUrl: row.modelData.avatarUrl
                            initial: row.modelData.initial
                        }
                        // Names in any script stay inside the row, both lines
                        // aligned to the row's start whatever their direction.
                        ColumnLayout {
                            Layout.fillWidth: true
                            Layout.minimumWidth: 0
                            Layout.preferredWidth: 0
                            Layout.rightMargin: row.modelData.isActive ? 0 : 12
                            spacing: 1
                            Text {
                                objectName: "accountName"
                                Layout.fillWidth: true
                                Layout.preferredWidth: 0
                                horizontalAlignment: Text.AlignLeft
                                text: row.modelData.displayName
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                maximumLineCount: 1
                                font.family: BreloTheme.uiFont
                                font.pixelSize: BreloTheme.fontBody
                                font.weight: Font.Medium
                                color: BreloTheme.text
                            }
                            Text {
                                objectName: "accountEmail"
                                Layout.fillWidth: true
                                Layout.preferredWidth: 0
                                horizontalAlignment: Text.AlignLeft
                                visible: row.modelData.email.length > 0
                                text: row.modelData.email
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                maximumLineCount: 1
                                font.family: BreloTheme.uiFont
                                font.pixelSize: BreloTheme.fontCaption
                                color: BreloTheme.textSecondary
                            }
                        }
                        BreloIcon {
                            objectName: "activeMark"
                            Layout.rightMargin: BreloTheme.space6
                            visible: row.modelData.isActive
                            symbol: "checkmark"
                            size: 16
                            color: ThemeManager.accent
                        }
                    }
                }
            }

        }

        T.AbstractButton {
            id: addRow
            objectName: "addAccountRow"
            Accessible.name: qsTrId("add_account")
            Layout.fillWidth: true
            implicitHeight: 52
            padding: 0
            onClicked: vm.addAccount()
            HoverHandler { cursorShape: Qt.PointingHandCursor }
            focusPolicy: Qt.StrongFocus
            Keys.onReturnPressed: addRow.clicked()
            Keys.onEnterPressed: addRow.clicked()
            Keys.onUpPressed: root.moveFocus(addRow, false)
            Keys.onDownPressed: root.moveFocus(addRow, true)
            background: Rectangle {
                radius: 14
                color: addRow.down ? Qt.rgba(1, 1, 1, 0.09) : addRow.hovered ? Qt.rgba(1, 1, 1, 0.065) : BreloTheme.surfaceElevated
            }
            BreloFocusRing { radius: 17 }
            contentItem: RowLayout {
                spacing: BreloTheme.space6
                Rectangle {
                    Layout.leftMargin: BreloTheme.space6
                    implicitWidth: 36
                    implicitHeight: 36
                    radius: 18
                    color: Qt.rgba(ThemeManager.accent.r, ThemeManager.accent.g, ThemeManager.accent.b, 0.15)
                    BreloIcon {
                        anchors.centerIn: parent
                        symbol: "plus"
                        size: 17
                        color: ThemeManager.accent
                    }
                }
                Text {
                    Layout.fillWidth: true
                    text: qsTrId("add_account")
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.family: BreloTheme.uiFont
                    font.pixelSize: BreloTheme.fontBody
                    font.weight: Font.Medium
                    color: BreloTheme.text
                }
            }
        }
    }
}
