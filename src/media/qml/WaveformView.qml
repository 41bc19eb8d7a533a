pragma ComponentBehavior: Bound

import QtQuick
import Brelo.Media

// The bars of a recording, resampled to as many 2.5-point bars 4 points apart
// as fit the width, each at least 2.5 high, centred. The played part is the
// same bars in the played colour under a clip: progress moves only its edge.
Item {
    id: root
    property var levels: []
    property real progress: 0
    property color playedColor: "white"
    property color unplayedColor: Qt.rgba(1, 1, 1, 0.35)
    readonly property var heights: WaveformGeometry.barHeights(levels, width, height)

    Repeater {
        model: root.heights.length
        Rectangle {
            required property int index
            x: 4 * index
            y: (root.height - height) / 2
            width: 2.5
            height: root.heights[index]
            radius: 1.25
            color: root.unplayedColor
        }
    }
    Item {
        objectName: "playedPart"
        width: root.width * Math.max(0, Math.min(1, root.progress))
        height: root.height
        clip: true
        Repeater {
            model: root.heights.length
            Rectangle {
                required property int index
                x: 4 * index
                y: (root.height - height) / 2
                width: 2.5
                height: root.heights[index]
                radius: 1.25
                color: root.playedColor
            }
        }
    }
}
