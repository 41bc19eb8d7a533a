import QtQuick
import QtQuick.Dialogs
import Brelo.Conversation
import Brelo.Platform

// The desktop's file dialog for pictures: several at once, opening where
// the last picture was picked (at first the Pictures folder). The attachments read the first ten, in the dialog's order;
// cancelling hands over nothing.
FileDialog {
    id: picker
    objectName: "photoLibraryPicker"
    required property LiveChatViewModel viewModel
    readonly property ConversationAttachments attachments: viewModel.attachments
    fileMode: FileDialog.OpenFiles
    currentFolder: FileDialogs.picturesFolder
    // Only formats a reader exists for.
    nameFilters: [FileDialogs.pictureFilter(qsTrId("images"))]
    onAccepted: {
        FileDialogs.remember(FileDialogs.Pictures, selectedFile)
        attachments.photosPicked(selectedFiles)
    }
    onRejected: {
        viewModel.showPhotoPicker = false
        attachments.photosPicked([])
    }
}
