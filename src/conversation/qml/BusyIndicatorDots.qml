pragma ComponentBehavior: Bound
import QtQuick

// A small white spinner for uploads and pages being fetched.
Item {
    id: spinner
    property bool running: false
    property color color: "white"
    width: 22
    height: 22
    visible: running
    // The dots exist only while it turns.
    Repeater {
        model: spinner.running ? 8 : 0
        delegate: Rectangle {
            required property int index
            x: spinner.width / 2 - width / 2 + Math.cos(index * Math.PI / 4) * 8
            y: spinner.height / 2 - height / 2 + Math.sin(index * Math.PI / 4) * 8
            width: 3.5
            height: 3.5
            radius: 1.75
            color: spinner.color
            opacity: 0.25 + 0.75 * (index / 7)
        }
    }
    RotationAnimator on rotation {
        running: spinner.running && spinner.visible
        from: 0
        to: 360
        duration: 900
        loops: Animation.Infinite
    }
}
