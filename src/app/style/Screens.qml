pragma Singleton
import QtQuick

// Screens handed down by the shell: the chats tab and the conversation
// screen, which cannot import the profiles, push `userProfile` (a component
// taking `userId`) when it is set; a profile opens `conversation` (taking
// `chatId` and `chatName`), which lives as long as the tabs.
// `firstFrameDrawn` turns true once the root scene's window has drawn its
// first frame: what that frame does not show is prepared after it.
QtObject {
    property Component userProfile: null
    property Component conversation: null
    property bool firstFrameDrawn: false
}
