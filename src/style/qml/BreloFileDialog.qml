import QtQuick
import QtQuick.Dialogs
import Brelo.Platform

// Every file dialog of the app: it opens where the last file of its kind
// was picked, offers pictures only in formats a reader exists for, remembers
// where the pick was made and hands the picked files on (`picked`, in the
// dialog's order; a cancelled dialog hands on nothing). The screens take the
// pick through a FilePick, which drops it under the passcode lock.
//
// A dialog belongs to the screen or sheet that opened it: once that is gone
// (`hostShown` false; the lock closes sheets) the dialog closes too, so that
// nothing picked in it afterwards lands on a screen no longer there.
FileDialog {
    id: dialog
    property int kind: FileDialogs.Pictures
    property bool hostShown: true
    signal picked(var files)  // a list of file addresses

    currentFolder: kind === FileDialogs.Pictures ? FileDialogs.picturesFolder : FileDialogs.filesFolder
    nameFilters: kind === FileDialogs.Pictures ? [FileDialogs.pictureFilter(qsTrId("images"))] : []
    onAccepted: {
        FileDialogs.remember(kind, selectedFile)
        picked(fileMode === FileDialog.OpenFiles ? selectedFiles : [selectedFile])
    }
    onHostShownChanged: if (!hostShown && visible) reject()
}
