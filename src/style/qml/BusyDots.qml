pragma ComponentBehavior: Bound

import QtQuick
import Brelo.Style

// A small activity mark: eight dots on a circle, fading round in turn.
Item {
    id: root
    property real size: 28
    property bool running: true
    property color color: BreloTheme.textSecondary
    implicitWidth: size
    implicitHeight: size

    Repeater {
        model: 8
        Rectangle {
            required property int index
            readonly property real angle: index / 8 * 2 * Math.PI
            width: root.size / 5
            height: width
            radius: width / 2
            color: root.color
            x: root.size / 2 + Math.sin(angle) * (root.size / 2 - width / 2) - width / 2
            y: root.size / 2 - Math.cos(angle) * (root.size / 2 - width / 2) - height / 2
            opacity: 0.2 + 0.8 * (((index - phase.step) % 8 + 8) % 8) / 7
        }
    }
    QtObject {
        id: phase
        property int step: 0
    }
    Timer {
        interval: 100
        repeat: true
        running: root.running && root.visible
        onTriggered: phase.step = (phase.step + 1) % 8
    }
}
