import QtQuick
import QtQuick.Templates as T
import Brelo.ChatList

// The confirmation of edit mode's bulk delete: opens when the edit mode asks
// for it and gives it the answer.
ChatListAlert {
    id: alert
    required property ChatListEditMode editMode
    readonly property bool asked: editMode.showBulkDeleteAlert
    parent: T.Overlay.overlay
    title: qsTrId("delete_chat")
    message: qsTrId("delete_chats_confirm")
    confirmText: qsTrId("delete")
    onConfirmed: editMode.confirmBulkDelete()
    onCancelled: editMode.showBulkDeleteAlert = false
    onAskedChanged: if (asked && !opened) open()
}
