pragma Singleton
import QtQuick

// Screens handed down by the shell: the chats tab and the conversation
// screen, which cannot import the profiles, push `userProfile` (a component
// taking `userId`) when it is set; a profile opens `conversation` (taking
// `chatId` and `chatName`), which lives as long as the tabs.
// `firstFrameDrawn` turns true once the root scene's window has drawn its
// first frame: what that frame does not show is prepared after it.
// `shortcutsReady` turns true after that, once the controls' templates are
// loaded: they make a window's shortcuts yield to an open popup, but only
// shortcuts armed after they loaded, so the shell's shortcuts wait for it
// (their key sequences are empty until then).
QtObject {
    id: screens
    property Component userProfile: null
    property Component conversation: null
    property bool firstFrameDrawn: false
    property bool shortcutsReady: false

    function armShortcuts() {
        // Compiling a sheet loads the templates.
        Qt.createComponent("qrc:/Brelo/Style/BreloSheet.qml")
        screens.shortcutsReady = true
    }
    // Qt.callLater: see DeferredComponent.
    onFirstFrameDrawnChanged: if (firstFrameDrawn && !shortcutsReady) Qt.callLater(screens.armShortcuts) // qmllint disable type
}
