pragma Singleton
import QtQuick

// Screens that a lower module opens but cannot import, handed down by the
// shell: the chats tab and the conversation screen push `userProfile`
// (a component taking `userId`) when it is set.
QtObject {
    property Component userProfile: null
}
