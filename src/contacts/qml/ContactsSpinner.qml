import QtQuick

// A turning arc: something is under way.
Item {
    id: spinner
    property color color: "white"
    property real size: 24
    property bool running: visible
    implicitWidth: size
    implicitHeight: size

    Canvas {
        id: arc
        anchors.fill: parent
        onPaint: {
            var ctx = getContext("2d")
            ctx.reset()
            ctx.lineWidth = Math.max(2, spinner.size / 10)
            ctx.lineCap = "round"
            ctx.strokeStyle = spinner.color
            var r = Math.min(width, height) / 2 - ctx.lineWidth
            ctx.beginPath()
            ctx.arc(width / 2, height / 2, r, 0, Math.PI * 1.5)
            ctx.stroke()
        }
        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: 900
            loops: Animation.Infinite
            running: spinner.running
        }
    }
    onColorChanged: arc.requestPaint()
}
