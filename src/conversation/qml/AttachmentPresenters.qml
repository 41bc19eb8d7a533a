import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import Brelo.Conversation
import Brelo.Platform
import Brelo.Style

// What the conversation screen presents for its attachments: the forward and
// schedule sheets, the picture and file dialogs, the camera and the download
// alert. Each follows the view model's presentation state.
Item {
    id: presenters
    anchors.fill: parent
    required property LiveChatViewModel viewModel
    property color accent: ThemeManager.accent
    readonly property ConversationAttachments attachments: viewModel.attachments
    readonly property bool showing: forwardSheet.visible || scheduleSheet.visible || downloadAlert.visible
                                    || cameraLoader.active || pictures.visible || files.visible

    ForwardSheet { id: forwardSheet; viewModel: presenters.viewModel; accent: presenters.accent }
    ScheduleSheet { id: scheduleSheet; viewModel: presenters.viewModel; accent: presenters.accent }

    // Both close when the chat's screen is no longer shown.
    PhotoLibraryPicker { id: pictures; viewModel: presenters.viewModel; hostShown: presenters.visible }
    BreloFileDialog {
        id: files
        objectName: "fileImporter"
        kind: FileDialogs.Files
        hostShown: presenters.visible
        onPicked: (picked) => {
            presenters.viewModel.showFileImporter = false
            presenters.attachments.fileImported(picked[0])
        }
        onRejected: presenters.viewModel.showFileImporter = false
    }
    // Qt 6.4's Loader refuses components bound to their file (pragma
    // ComponentBehavior: Bound), the one way qmllint accepts ids from outside
    // a component: the view model is looked up at run time.
    Loader {
        id: cameraLoader
        active: presenters.viewModel.showCamera && presenters.attachments.cameraAvailable
        sourceComponent: CameraPicker { viewModel: presenters.viewModel } // qmllint disable unqualified
        onLoaded: (item as CameraPicker).open()
    }

    function sync() {
        if (viewModel.isForwarding && !forwardSheet.opened)
            forwardSheet.open()
        else if (!viewModel.isForwarding && forwardSheet.visible)
            forwardSheet.close()
        if (viewModel.showSchedulePicker && !scheduleSheet.opened)
            scheduleSheet.open()
        else if (!viewModel.showSchedulePicker && scheduleSheet.visible)
            scheduleSheet.close()
        if (viewModel.showPhotoPicker && !pictures.visible)
            pictures.open()
        if (viewModel.showFileImporter && !files.visible)
            files.open()
        if (viewModel.showCamera && !attachments.cameraAvailable)
            viewModel.showCamera = false
    }
    Connections {
        target: presenters.viewModel
        function onPresentationsChanged() { presenters.sync() }
    }
    function syncDownloadAlert() {
        if (downloadAlert.error.title !== undefined)
            downloadAlert.open()
        else if (downloadAlert.visible)
            downloadAlert.close()
    }
    Connections {
        target: presenters.viewModel.list
        function onDownloadErrorChanged() { presenters.syncDownloadAlert() }
    }

    // A download that failed: retry or cancel, in the system's own language.
    Dialog {
        id: downloadAlert
        objectName: "downloadAlert"
        readonly property var error: presenters.viewModel.list.downloadError
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        // The buttons' own focus frame, in the theme's accent.
        palette.highlight: ThemeManager.accent
        title: error.title || ""
        onClosed: presenters.viewModel.list.dismissDownloadError()
        Label {
            text: downloadAlert.error.message || ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            width: Math.min(360, presenters.width - 80)
        }
        footer: DialogButtonBox {
            Button {
                objectName: "downloadRetry"
                text: downloadAlert.error.retry || ""
                onClicked: presenters.viewModel.list.retryDownload()
            }
            Button {
                text: downloadAlert.error.cancel || ""
                onClicked: presenters.viewModel.list.dismissDownloadError()
            }
        }
    }
}
