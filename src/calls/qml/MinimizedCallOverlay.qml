import QtQuick
import Brelo.Calls

// The root scene's minimised-call layer: the bar at the top while a call is
// minimised, sliding in from the top edge with a fade. It takes a strip of
// its own (`strip`, growing and shrinking with the slide) by which the root
// scene moves the screens down, so the bar hides nothing of them.
Item {
    id: overlay
    readonly property bool shown: CallService.hasActiveCall && CallService.isMinimized
    property real progress: shown ? 1 : 0
    readonly property real strip: height * progress
    Behavior on progress {
        NumberAnimation { duration: 250; easing.type: Easing.InOutQuad }
    }

    height: 44 + 16
    visible: progress > 0
    opacity: progress
    clip: false

    Loader {
        objectName: "minimizedCallBarLoader"
        active: overlay.visible
        x: 14
        width: overlay.width - 28
        height: 44
        y: 8 - (1 - overlay.progress) * (height + 8)
        // Loaded by its address: compiled with the first call, not at start.
        source: "MinimizedCallBar.qml"
    }
}
