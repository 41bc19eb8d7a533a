import QtQuick

// Click or drag along the strip to seek: a click seeks where it lands; a drag
// follows the pointer and seeks where it is released.
MouseArea {
    id: area
    property var viewModel
    property bool dragging: false
    property real pressX: 0
    enabled: viewModel && viewModel.urlString.length > 0
    preventStealing: true
    onPressed: mouse => { pressX = mouse.x; dragging = false }
    onPositionChanged: mouse => {
        if (!dragging && Math.abs(mouse.x - pressX) < 3)
            return
        dragging = true
        viewModel.panChanged(mouse.x, width)
    }
    onReleased: mouse => {
        if (dragging)
            viewModel.panEnded(mouse.x, width)
        else
            viewModel.tapAt(mouse.x, width)
        dragging = false
    }
    onCanceled: {
        if (dragging)
            viewModel.panCancelled()
        dragging = false
    }
}
