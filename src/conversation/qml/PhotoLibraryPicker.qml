import QtQuick
import QtQuick.Dialogs
import Brelo.Conversation
import Brelo.Style

// The desktop's file dialog for pictures: several at once, opening where
// the last picture was picked (at first the Pictures folder). The attachments read the first ten, in the dialog's order;
// cancelling hands over nothing.
BreloFileDialog {
    id: picker
    objectName: "photoLibraryPicker"
    required property LiveChatViewModel viewModel
    readonly property ConversationAttachments attachments: viewModel.attachments
    fileMode: FileDialog.OpenFiles
    onPicked: (files) => attachments.photosPicked(files)
    onRejected: {
        viewModel.showPhotoPicker = false
        attachments.photosPicked([])
    }
}
