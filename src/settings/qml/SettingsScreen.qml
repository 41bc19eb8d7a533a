import QtQuick
import QtQuick.Controls.Basic as C
import Brelo.Style

// The frame of a settings screen: the theme background behind a vertical
// scroll view whose column is padded 24 px with 16 px between blocks.
// `title` names the screen in the navigation bar.
Item {
    id: screen
    property string title
    default property alias content: column.data
    property alias spacing: column.spacing
    property real padding: BreloTheme.space12
    readonly property alias flickable: flick
    // The width of the column: repeated blocks take it from here, since a
    // repeated block loses its parent before it goes.
    readonly property real contentWidth: column.width


    Rectangle {
        anchors.fill: parent
        color: ThemeManager.background
    }
    Flickable {
        id: flick
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + 2 * screen.padding
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        C.ScrollBar.vertical: C.ScrollBar { policy: C.ScrollBar.AsNeeded }
        Column {
            id: column
            x: screen.padding
            y: screen.padding
            width: flick.width - 2 * screen.padding
            spacing: BreloTheme.space8
        }
    }
}
