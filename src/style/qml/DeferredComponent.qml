import QtQuick
import Brelo.Style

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
    // Qt.callLater: Qt 6.4's qmllint takes it for a QJSValue property (a false
    // positive), so lines calling it switch that check off.
    onAfterFirstFrameChanged: if (afterFirstFrame) Qt.callLater(get) // qmllint disable type
    Component.onCompleted: if (afterFirstFrame) Qt.callLater(get) // qmllint disable type
}
