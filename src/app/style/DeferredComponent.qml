import QtQuick

// A screen's component made from its address (`source`) when first asked
// for with get(), or once the window has drawn its first frame, whichever
// comes first: a start does not compile screens its first frame leaves out.
QtObject {
    property url source
    // Null until made.
    property Component component: null

    function get() {
        if (component === null)
            component = Qt.createComponent(source)
        return component
    }

    readonly property bool afterFirstFrame: Screens.firstFrameDrawn
    onAfterFirstFrameChanged: if (afterFirstFrame) Qt.callLater(get)
    Component.onCompleted: if (afterFirstFrame) Qt.callLater(get)
}
