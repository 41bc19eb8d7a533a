import QtQuick
import Brelo.Media
import Brelo.Style

// One picture over the whole window on black, fading in and out. Zoom 1x-4x
// with the wheel, a pinch or a double click (2x around the point); a drag
// pans while zoomed; at 1x a vertical drag fades the background and closes
// past 150 px. One click, the close button or Escape closes it. The rules
// live in ImageViewerController.
// QImage has no QML declaration in Qt 6.4 (the engine hands it on as a value):
// the type check and the alias over it are switched off where it passes.
FocusScope { // qmllint disable alias
    id: viewer
    property alias image: controller.image
    readonly property alias controller: controller
    property bool closing: false
    signal closed()

    focus: true
    opacity: 0
    Component.onCompleted: {
        fadeIn.start()
        viewer.forceActiveFocus()
    }
    Keys.onEscapePressed: controller.close()
    // Escape is the viewer's while it shows: the screen's own Escape
    // shortcuts (back, close the search) wait until it has gone.
    Keys.onShortcutOverride: (event) => event.accepted = (event.key === Qt.Key_Escape)

    function close() {
        if (closing)
            return
        closing = true
        fadeIn.stop()
        fadeOut.start()
    }

    NumberAnimation { id: fadeIn; target: viewer; property: "opacity"; to: 1; duration: 200 }
    SequentialAnimation {
        id: fadeOut
        NumberAnimation { target: viewer; property: "opacity"; to: 0; duration: 200 }
        ScriptAction { script: viewer.closed() }
    }

    ImageViewerController {
        id: controller
        viewportSize: Qt.size(viewer.width, viewer.height)
        onCloseRequested: viewer.close()
    }

    Rectangle {
        anchors.fill: parent
        color: "black"
        opacity: controller.backgroundAlpha
        Behavior on opacity {
            enabled: controller.animated
            NumberAnimation { duration: 250; easing.type: Easing.OutCubic }
        }
    }

    PictureItem {
        id: picture
        objectName: "imageViewerPicture"
        width: viewer.width
        height: viewer.height
        y: controller.dragOffset
        fillMode: PaintedPicture.Fit
        // A QImage: Qt 6.4 has no QML declaration for it, so its type check is off.
        image: controller.image // qmllint disable type
        zoom: controller.zoomScale
        offset: controller.contentOffset
        Behavior on y {
            enabled: controller.animated
            NumberAnimation { duration: 250; easing.type: Easing.OutCubic }
        }
        Behavior on zoom {
            enabled: controller.animated
            NumberAnimation { duration: 250; easing.type: Easing.OutCubic }
        }
        Behavior on offset {
            enabled: controller.animated
            PropertyAnimation { duration: 250; easing.type: Easing.OutCubic }
        }
    }

    MouseArea {
        id: pointer
        objectName: "imageViewerArea"
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton
        preventStealing: true
        onPressed: (mouse) => controller.press(Qt.point(mouse.x, mouse.y))
        onPositionChanged: (mouse) => controller.move(Qt.point(mouse.x, mouse.y))
        onReleased: (mouse) => controller.release(Qt.point(mouse.x, mouse.y))
        onDoubleClicked: (mouse) => controller.doubleClick(Qt.point(mouse.x, mouse.y))
        onWheel: (wheel) => controller.zoomBy(Math.pow(1.0015, wheel.angleDelta.y), Qt.point(wheel.x, wheel.y))
    }

    PinchHandler {
        id: pinch
        target: null
        property real last: 1
        onActiveChanged: last = 1
        onScaleChanged: {
            controller.zoomBy(scale / last, centroid.position)
            last = scale
        }
    }

    MediaIconButton {
        objectName: "imageViewerClose"
        accessibleName: qsTrId("close")
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.topMargin: BreloTheme.space6
        anchors.rightMargin: BreloTheme.space8
        symbol: "xmark.circle.fill"
        size: 28
        color: Qt.rgba(1, 1, 1, 0.7)
        onClicked: controller.close()
    }
}
