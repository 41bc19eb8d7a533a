import QtQuick
import QtQuick.Window

// Draws the conversation screen once behind the window's content, right
// after the window's first frame, and lets it go again: the first chat the
// user opens then finds its parts loaded and drawn before, and opens as fast
// as any later one. The screen shown here belongs to no chat and tells
// nobody that it appeared.
Item {
    id: root
    anchors.fill: parent
    z: -1
    // The screen was drawn and has gone.
    property bool done: false
    readonly property var window: root.Window.window

    function begin() {
        if (!done && stage.status === Loader.Null)
            stage.setSource("qrc:/Brelo/Conversation/LiveChatView.qml", { "warmUp": true })
    }

    // By address: the screen is compiled then, not with the tabs.
    Loader {
        id: stage
        anchors.fill: parent
    }

    // The first frame of the window starts it; the frame that drew the
    // screen ends it.
    Connections {
        target: root.window
        enabled: !root.done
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
        if (done)
            return
        stage.source = ""
        done = true
    }
}
