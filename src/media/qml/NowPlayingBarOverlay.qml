import QtQuick
import Brelo.Media

// Lays the now-playing bar over the top of a screen while the model says so.
// It takes no room: put it last in the screen, anchored to the top. The bar
// enters from the top edge with a fade, ease-in-out over 0.2 s.
Item {
    id: overlay
    property var audioBar: AudioBarModel
    readonly property bool shown: audioBar.visible
    anchors.left: parent ? parent.left : undefined
    anchors.right: parent ? parent.right : undefined
    anchors.top: parent ? parent.top : undefined
    height: loader.item ? (loader.item as Item).implicitHeight : 0
    z: 50
    clip: true

    Loader {
        id: loader
        width: overlay.width
        active: overlay.shown || slide.running || fade.running
        y: overlay.shown ? 0 : -64
        opacity: overlay.shown ? 1 : 0
        Behavior on y { NumberAnimation { id: slide; duration: 200; easing.type: Easing.InOutQuad } }
        Behavior on opacity { NumberAnimation { id: fade; duration: 200; easing.type: Easing.InOutQuad } }
        // By its address (the bar follows AudioBarModel): compiled when audio
        // first becomes current, not with every screen that holds the overlay.
        source: "qrc:/Brelo/Media/NowPlayingBar.qml"
    }
}
