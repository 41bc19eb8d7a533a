import QtQuick

// The sign-in backdrop: 40 faint white dots scattered at random. Nothing
// moves; each time the view is shown it draws a new set.
Item {
    id: view
    property var positions: []

    function scatter() {
        positions = Array.from({ length: 40 }, () => ({
            x: Math.random(),
            y: Math.random(),
            opacity: 0.03 + Math.random() * 0.09,
            size: 1 + Math.random() * 2
        }))
    }

    Component.onCompleted: scatter()
    onVisibleChanged: if (visible) scatter()

    Repeater {
        model: view.positions
        delegate: Rectangle {
            required property var modelData
            x: modelData.x * view.width
            y: modelData.y * view.height
            width: modelData.size
            height: modelData.size
            radius: modelData.size / 2
            antialiasing: true
            color: Qt.rgba(1, 1, 1, modelData.opacity)
        }
    }
}
