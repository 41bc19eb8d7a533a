import QtQuick
import Brelo.Calls

// The root scene's call layer: the call screen while a call is active and not
// minimised, and while a failed call says why; fading in and out over a
// quarter of a second.
Item {
    id: overlay
    readonly property bool shown: (CallService.hasActiveCall && !CallService.isMinimized) ||
                                  (CallService.phase === CallService.Ended && CallService.callFailed)

    visible: opacity > 0
    opacity: shown ? 1 : 0
    // A hidden screen lets go of the keyboard, so the layer beneath can take it.
    onVisibleChanged: if (!visible) screenLoader.focus = false
    Behavior on opacity {
        NumberAnimation { duration: 250; easing.type: Easing.InOutQuad }
    }

    Loader {
        id: screenLoader
        objectName: "callViewLoader"
        anchors.fill: parent
        active: overlay.visible
        // Loaded by its address: compiled with the first call, not at start.
        source: "CallView.qml"
    }
}
