import QtQuick
import Brelo.Conversation

// Draws the conversation screen behind the window's content, right after the
// window's first frame, and lets it go again on the next frame: the first chat
// the user opens then finds its parts loaded and drawn before, and opens as
// fast as any later one. The screen shown here belongs to no chat and tells
// nobody that it appeared.
Item {
    id: root
    anchors.fill: parent
    z: -1
    // The screen was drawn and has gone, and what it left is collected.
    readonly property bool done: drawn && Conversations.warmedUp
    property bool drawn: false
    readonly property var window: root.Window.window

    function begin() {
        if (!drawn && stage.status === Loader.Null)
            stage.setSource("qrc:/Brelo/Conversation/LiveChatView.qml", { "warmUp": true })
    }

    // By address: the screen is compiled then, not with the tabs. It takes
    // no input: a click or key meant for the tabs above must not reach the
    // screen behind them (a press passes on below the tabs' own handlers).
    Loader {
        id: stage
        anchors.fill: parent
        enabled: false
    }

    // The first frame of the window starts it; the frame that drew the
    // screen ends it.
    Connections {
        target: root.window
        enabled: !root.drawn
        function onFrameSwapped() {
            if (stage.status === Loader.Null)
                // Qt.callLater: Qt 6.4's qmllint takes it for a QJSValue property (a false
                // positive), so lines calling it switch that check off.
                Qt.callLater(root.begin) // qmllint disable type
            else if (stage.status === Loader.Ready)
                Qt.callLater(root.finish)
        }
    }
    function finish() {
        if (drawn)
            return
        stage.source = ""
        drawn = true
        Conversations.warmUpFinished(root)
    }
}
