import QtQuick
import QtQuick.Templates as T
import Brelo.ChatList
import Brelo.Folders
import Brelo.Style

// The chats tab's presentations, each made when it first opens: a row's
// delete confirmation, edit mode's bulk delete confirmation, the folder
// picker and the new-chat sheet. The tab makes this item by its address when
// one of them is first asked for, so that a start compiles none of them.
Item {
    id: sheets
    required property ChatsListViewModel vm
    // The tab: the new-chat sheet's parent, and what the sheets' sizes follow.
    required property Item host
    property var chatService

    // The presentation named `name` ("delete", "bulkDelete", "folder",
    // "newChat"), made now if it was not yet, opened unless it is.
    function present(name: string) {
        if (name === "delete")
            show(deleteAlert)
        else if (name === "bulkDelete")
            show(bulkDeleteAlert)
        else if (name === "folder")
            show(folderSheetLoader)
        else if (name === "newChat")
            show(newChatSheet)
    }
    function show(loader) {
        loader.active = true
        if (!loader.item.opened)
            loader.item.open()
    }

    // The sheets reach this item's properties through their context, which
    // the linter does not follow: Qt 6.4 builds no bound component in a
    // Loader; the lines naming them switch that check off.
    // qmllint disable unqualified
    Loader {
        id: deleteAlert
        active: false
        sourceComponent: Component {
            ChatListAlert {
                objectName: "deleteChatAlert"
                parent: T.Overlay.overlay
                title: qsTrId("delete_chat")
                message: qsTrId("delete_chat_confirm")
                confirmText: qsTrId("delete")
                onConfirmed: sheets.vm.confirmDelete()
                onCancelled: sheets.vm.cancelDelete()
            }
        }
    }
    Loader {
        id: bulkDeleteAlert
        active: false
        sourceComponent: Component {
            BulkDeleteAlert {
                objectName: "bulkDeleteAlert"
                editMode: sheets.vm.editMode
            }
        }
    }
    Loader {
        id: folderSheetLoader
        active: false
        sourceComponent: BreloSheet {
            id: folderSheet
            objectName: "folderPickerSheet"
            width: Math.min(sheets.host.width - 32, 440)
            height: Math.min(sheets.host.height - 32, 480)
            onClosed: sheets.vm.closeFolderPicker()
            contentItem: FolderPickerSheet {
                chatService: sheets.chatService
                chatId: sheets.vm.folderPickerChatId
                chatName: sheets.vm.folderPickerChatName
                onClosed: folderSheet.close()
            }
        }
    }
    // The new-chat screen (Brelo.Contacts) is compiled when the sheet first
    // opens.
    Loader {
        id: newChatSheet
        active: false
        sourceComponent: BreloSheet {
            id: sheet
            objectName: "newChatSheet"
            parent: sheets.host
            width: Math.min(sheets.host.width - 32, 460)
            height: Math.min(sheets.host.height - 32, 620)
            onClosed: sheets.vm.showNewChat = false
            // Made at once, not deferred: its Connections name it.
            contentItem: Loader { // qmllint disable deferred-property-id
                id: newChat
                active: sheet.opened || sheet.visible
                source: "qrc:/Brelo/Contacts/NewChatView.qml"
                Connections {
                    target: newChat.item
                    function onChatCreated(chatId, chatName) { sheet.close(); sheets.vm.newChatCreated(chatId, chatName) }
                    function onCloseRequested() { sheet.close() }
                }
            }
        }
    }
    // qmllint enable unqualified
}
