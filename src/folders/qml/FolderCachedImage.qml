import QtQuick
import Brelo.Style

// A remote picture, scaled to fill its box (cropped), loaded through the
// application's network manager. The caller's `placeholder` shows while it
// loads and whenever it cannot be had. A `radius` of half the side makes a
// circle. It stands in for the media cache's CachedAsyncImage until that
// lands, and has no cache of its own.
Item {
    id: root
    property url url
    property Component placeholder
    property real radius: 0
    readonly property bool ready: root.radius > 0 ? circle.ready : square.status === Image.Ready

    Loader {
        anchors.fill: parent
        sourceComponent: root.placeholder
        visible: !root.ready
    }
    CircleImage {
        id: circle
        anchors.fill: parent
        visible: root.radius > 0
        source: root.radius > 0 ? root.url : ""
    }
    Image {
        id: square
        anchors.fill: parent
        visible: root.radius <= 0 && status === Image.Ready
        source: root.radius > 0 ? "" : root.url
        fillMode: Image.PreserveAspectCrop
        asynchronous: true
        smooth: true
    }
}
