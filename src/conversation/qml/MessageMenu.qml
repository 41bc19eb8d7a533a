import QtQuick
import Brelo.Conversation
import Brelo.Style

// The menu of one message. `actions` is what the list offered when the menu
// was asked for: its items and a copy of the message, which every choice
// acts on. The menu closes when that message leaves the list.
BreloMenu {
    id: menu
    objectName: "messageMenu"
    property MessageActions actions: null
    entries: actions ? actions.items : []

    function show(messageActions, item, px, py) {
        actions = messageActions
        openAt(item, px, py)
    }
    onTriggered: (action) => { if (actions) actions.perform(action) }
    Connections {
        target: menu.actions
        function onGone() { menu.close() }
    }
}
