pragma ComponentBehavior: Bound

import QtQuick
import Brelo.Media

// The crop frame over the picture: a veil outside it, a white outline, and a
// handle on each corner. Dragging inside the frame moves it, dragging a
// handle resizes it; both start after 10 px. The frame stays inside `bounds`;
// the rules are CropGeometry's. Edits are reported, the owner stores them.
Item {
    id: overlay
    property rect rect
    property rect bounds
    property real handle: 22
    property real minSize: 60
    signal rectEdited(rect rect)

    readonly property color veil: Qt.rgba(0, 0, 0, 0.45)

    // The veil: four bands around the frame.
    Rectangle { x: 0; y: 0; width: overlay.width; height: Math.max(0, overlay.rect.y); color: overlay.veil }
    Rectangle {
        x: 0; y: overlay.rect.y + overlay.rect.height
        width: overlay.width; height: Math.max(0, overlay.height - y); color: overlay.veil
    }
    Rectangle {
        x: 0; y: overlay.rect.y; width: Math.max(0, overlay.rect.x); height: overlay.rect.height
        color: overlay.veil
    }
    Rectangle {
        x: overlay.rect.x + overlay.rect.width; y: overlay.rect.y
        width: Math.max(0, overlay.width - x); height: overlay.rect.height; color: overlay.veil
    }

    Rectangle {
        objectName: "cropFrame"
        x: overlay.rect.x
        y: overlay.rect.y
        width: overlay.rect.width
        height: overlay.rect.height
        color: "transparent"
        border.color: "white"
        border.width: 2

        MouseArea {
            objectName: "cropMoveArea"
            anchors.fill: parent
            preventStealing: true
            cursorShape: Qt.SizeAllCursor
            property point start
            property point base
            property bool active: false
            onPressed: (mouse) => {
                start = mapToItem(overlay, mouse.x, mouse.y)
                active = false
            }
            onPositionChanged: (mouse) => {
                const p = mapToItem(overlay, mouse.x, mouse.y)
                const t = Qt.point(p.x - start.x, p.y - start.y)
                if (!active) {
                    if (!CropGeometry.pastThreshold(t))
                        return
                    active = true
                    base = Qt.point(overlay.rect.x, overlay.rect.y)
                }
                overlay.rectEdited(CropGeometry.moved(overlay.rect, base, t, overlay.bounds))
            }
            onReleased: active = false
            onCanceled: active = false
        }
    }

    Repeater {
        model: [CropGeometry.TopLeft, CropGeometry.TopRight, CropGeometry.BottomLeft, CropGeometry.BottomRight]
        delegate: Rectangle {
            id: handleItem
            required property int modelData
            readonly property bool atRight: modelData === CropGeometry.TopRight || modelData === CropGeometry.BottomRight
            readonly property bool atBottom: modelData === CropGeometry.BottomLeft
                                           || modelData === CropGeometry.BottomRight
            objectName: "cropHandle" + modelData
            width: overlay.handle
            height: overlay.handle
            radius: overlay.handle / 2
            color: "white"
            x: (atRight ? overlay.rect.x + overlay.rect.width : overlay.rect.x) - overlay.handle / 2
            y: (atBottom ? overlay.rect.y + overlay.rect.height : overlay.rect.y) - overlay.handle / 2

            MouseArea {
                anchors.fill: parent
                preventStealing: true
                cursorShape: handleItem.atRight === handleItem.atBottom ? Qt.SizeFDiagCursor : Qt.SizeBDiagCursor
                property point start
                property bool active: false
                onPressed: (mouse) => {
                    start = mapToItem(overlay, mouse.x, mouse.y)
                    active = false
                }
                onPositionChanged: (mouse) => {
                    const p = mapToItem(overlay, mouse.x, mouse.y)
                    if (!active && !CropGeometry.pastThreshold(Qt.point(p.x - start.x, p.y - start.y)))
                        return
                    active = true
                    overlay.rectEdited(CropGeometry.resized(overlay.rect, handleItem.modelData, p,
                                                            overlay.bounds, overlay.minSize))
                }
                onReleased: active = false
                onCanceled: active = false
            }
        }
    }
}
