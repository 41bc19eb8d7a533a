pragma ComponentBehavior: Bound

import QtQuick
import Brelo.Folders
import Brelo.Style

// The folder editor panel: title and icon, the five rule switches, the
// included, pinned and excluded chats (each filled through the chat picker)
// and, for an existing folder, delete. `folderId` empty makes a new folder.
// `closed` is emitted after a successful save or delete and on cancel
// (button or Escape); a failed request keeps the panel open with one line.
FocusScope {
    id: root
    property var chatService
    property string folderId
    readonly property FolderEditorViewModel model: vm
    signal closed()

    implicitWidth: 460
    implicitHeight: 660
    focus: true

    FolderEditorViewModel {
        id: vm
        chatService: root.chatService
        folderId: root.folderId
        onClosed: root.closed()
    }
    Component.onCompleted: {
        vm.hydrate()
        titleField.input.forceActiveFocus()
    }
    Keys.onEscapePressed: vm.cancel()

    Rectangle {
        anchors.fill: parent
        color: ThemeManager.background
        radius: 24
    }

    FolderPanelHeader {
        id: header
        width: parent.width
        title: qsTrId(vm.isNew ? "new_folder" : "edit_folder")
        leadingText: qsTrId("cancel")
        trailingText: qsTrId(vm.isNew ? "folder_create" : "folder_save")
        trailingEnabled: vm.canSave
        onLeadingClicked: vm.cancel()
        onTrailingClicked: vm.save()
    }

    Flickable {
        id: scroller
        anchors.top: header.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.bottomMargin: BreloTheme.space6
        clip: true
        contentHeight: form.height + 32
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: form
            x: 16
            y: 16
            width: scroller.width - 32
            spacing: BreloTheme.space9

            Text {
                objectName: "folderSaveFailed"
                visible: vm.failed
                width: parent.width
                text: qsTrId("folder_save_failed")
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                font.family: BreloTheme.uiFont
                font.pixelSize: BreloTheme.fontSubhead
                color: BreloTheme.destructive
            }

            FolderSection {
                BreloTextField {
                    id: titleField
                    objectName: "folderTitleField"
                    width: parent.width
                    placeholderText: qsTrId("folder_name")
                    symbol: "folder"
                    text: vm.title
                    onTextEdited: vm.title = text
                    input.onAccepted: if (vm.canSave) vm.save()
                }
                Item {
                    width: parent.width
                    height: 48
                    Text {
                        anchors.left: parent.left
                        anchors.leftMargin: BreloTheme.space7
                        anchors.verticalCenter: parent.verticalCenter
                        text: qsTrId("folder_icon")
                        textFormat: Text.PlainText
                        font.family: BreloTheme.uiFont
                        font.pixelSize: BreloTheme.fontBody
                        color: BreloTheme.text
                    }
                    TextInput {
                        id: iconField
                        objectName: "folderIconField"
                        anchors.right: parent.right
                        anchors.rightMargin: BreloTheme.space7
                        anchors.verticalCenter: parent.verticalCenter
                        width: 60
                        horizontalAlignment: TextInput.AlignRight
                        text: vm.icon
                        font.family: BreloTheme.uiFont
                        font.pixelSize: BreloTheme.fontTitle3
                        color: BreloTheme.text
                        selectByMouse: true
                        onTextEdited: vm.icon = text
                        onAccepted: if (vm.canSave) vm.save()
                        Text {
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            visible: iconField.length === 0
                            text: "\u{1F4C1}"
                            font.pixelSize: BreloTheme.fontTitle3
                            opacity: 0.45
                        }
                    }
                }
            }

            FolderSection {
                header: qsTrId("folder_smart_section")
                FolderSwitch {
                    width: parent.width
                    text: qsTrId("folder_include_private")
                    checked: vm.includePrivate
                    onToggled: vm.includePrivate = checked
                }
                FolderSwitch {
                    width: parent.width
                    text: qsTrId("folder_include_groups")
                    checked: vm.includeGroups
                    onToggled: vm.includeGroups = checked
                }
                FolderSwitch {
                    width: parent.width
                    text: qsTrId("folder_exclude_muted")
                    checked: vm.excludeMuted
                    onToggled: vm.excludeMuted = checked
                }
                FolderSwitch {
                    width: parent.width
                    text: qsTrId("folder_exclude_read")
                    checked: vm.excludeRead
                    onToggled: vm.excludeRead = checked
                }
                FolderSwitch {
                    width: parent.width
                    text: qsTrId("folder_exclude_archived")
                    checked: vm.excludeArchived
                    onToggled: vm.excludeArchived = checked
                }
            }

            Repeater {
                model: [
                    { kind: FolderEditorViewModel.Included, key: "folder_included", rows: vm.includedRows },
                    { kind: FolderEditorViewModel.Pinned, key: "folder_pinned", rows: vm.pinnedRows },
                    { kind: FolderEditorViewModel.Excluded, key: "folder_excluded", rows: vm.excludedRows }
                ]
                delegate: FolderSection {
                    id: chatsSection
                    required property var modelData
                    header: qsTrId(modelData.key)
                    width: form.width
                    Repeater {
                        model: chatsSection.modelData.rows
                        delegate: Item {
                            id: chatRow
                            required property string rowId
                            required property string name
                            width: chatsSection.width
                            height: 44
                            Text {
                                anchors.left: parent.left
                                anchors.leftMargin: BreloTheme.space7
                                anchors.right: removeButton.left
                                anchors.rightMargin: BreloTheme.space4
                                anchors.verticalCenter: parent.verticalCenter
                                text: chatRow.name
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                maximumLineCount: 1
                                font.family: BreloTheme.uiFont
                                font.pixelSize: BreloTheme.fontBody
                                color: BreloTheme.text
                            }
                            BreloIcon {
                                id: removeButton
                                anchors.right: parent.right
                                anchors.rightMargin: BreloTheme.space7
                                anchors.verticalCenter: parent.verticalCenter
                                symbol: "minus.circle.fill"
                                size: 20
                                color: BreloTheme.destructive
                                TapHandler { gesturePolicy: TapHandler.ReleaseWithinBounds; onTapped: vm.removeId(chatRow.rowId, chatsSection.modelData.kind) }
                                HoverHandler { cursorShape: Qt.PointingHandCursor }
                            }
                            Rectangle {
                                anchors.bottom: parent.bottom
                                x: 14
                                width: parent.width - 14
                                height: 1
                                color: BreloTheme.border
                            }
                        }
                    }
                    Item {
                        width: chatsSection.width
                        height: 44
                        objectName: "addChat_" + chatsSection.modelData.key
                        Row {
                            anchors.left: parent.left
                            anchors.leftMargin: BreloTheme.space7
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: BreloTheme.space4
                            Rectangle {
                                anchors.verticalCenter: parent.verticalCenter
                                width: 20
                                height: 20
                                radius: 10
                                color: ThemeManager.accent
                                BreloIcon {
                                    anchors.centerIn: parent
                                    symbol: "plus"
                                    size: 13
                                    color: ThemeManager.background
                                }
                            }
                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                text: qsTrId("add_chat")
                                textFormat: Text.PlainText
                                font.family: BreloTheme.uiFont
                                font.pixelSize: BreloTheme.fontBody
                                color: ThemeManager.accent
                            }
                        }
                        TapHandler { gesturePolicy: TapHandler.ReleaseWithinBounds; onTapped: root.openPicker(chatsSection.modelData.kind) }
                        HoverHandler { cursorShape: Qt.PointingHandCursor }
                    }
                }
            }

            FolderSection {
                visible: !vm.isNew
                Item {
                    width: parent.width
                    height: 46
                    objectName: "deleteFolder"
                    Text {
                        anchors.centerIn: parent
                        text: qsTrId("delete_folder")
                        textFormat: Text.PlainText
                        font.family: BreloTheme.uiFont
                        font.pixelSize: BreloTheme.fontBody
                        font.weight: Font.Medium
                        color: BreloTheme.destructive
                    }
                    TapHandler { gesturePolicy: TapHandler.ReleaseWithinBounds; onTapped: vm.deleteFolder() }
                    HoverHandler { cursorShape: Qt.PointingHandCursor }
                }
            }
        }
    }

    // The chat picker for one of the three lists.
    property int pickerKind: -1
    function openPicker(kind) {
        pickerKind = kind
        pickerSheet.open()
    }
    BreloSheet {
        id: pickerSheet
        objectName: "chatPickerSheet"
        width: Math.min(root.width, 440)
        height: Math.min(root.height, 600)
        onClosed: root.pickerKind = -1
        // A new picker for every opening, filled for its list. It is loaded by
        // its address: Qt 6.4's Loader refuses a component bound to this file.
        contentItem: Loader {
            readonly property int kind: root.pickerKind
            onKindChanged: {
                if (kind < 0) {
                    source = ""
                    return
                }
                setSource("ChatPickerView.qml", {
                    chatService: root.chatService,
                    title: vm.pickerTitle(kind),
                    initial: vm.currentIds(kind),
                    disabledIds: vm.disabledIds(kind)
                })
            }
            onLoaded: {
                const picker = item as ChatPickerView
                picker.finished.connect(ids => vm.applyPicker(root.pickerKind, ids))
                picker.closed.connect(pickerSheet.close)
            }
        }
    }
}
