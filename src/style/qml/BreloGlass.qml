import QtQuick

// The translucent glass material behind fields, cards and buttons: a faint
// white fill that lightens towards the top, a hairline rim and a specular
// line along the upper edge. "clear" is the lighter variant, "regular" the
// denser one; an interactive glass brightens under the pointer and when
// pressed. The shape is a rounded rectangle (a capsule by default). Under a
// bar or a panel (takesPointer) it takes every pointer event over its area,
// so nothing beneath the bar reacts; as a control's background it leaves
// them to the control.
Item {
    id: glass
    property string variant: "clear"      // "clear" or "regular"
    property bool takesPointer: false
    property bool interactive: false
    property bool hovered: false
    property bool pressed: false
    property bool focused: false
    property real radius: height / 2

    readonly property bool regular: variant === "regular"
    readonly property real lift: interactive ? (pressed ? 0.07 : (hovered ? 0.035 : 0)) : 0

    BreloPointerShield {
        objectName: "glassShield"
        enabled: glass.takesPointer
        visible: enabled
    }

    Rectangle {
        id: body
        anchors.fill: parent
        radius: glass.radius
        gradient: Gradient {
            GradientStop { position: 0.0; color: Qt.rgba(1, 1, 1, (glass.regular ? 0.15 : 0.075) + glass.lift) }
            GradientStop { position: 1.0; color: Qt.rgba(1, 1, 1, (glass.regular ? 0.085 : 0.035) + glass.lift) }
        }
        border.width: 1
        border.color: Qt.rgba(1, 1, 1, glass.focused ? 0.26 : (glass.regular ? 0.16 : 0.1) + glass.lift)
        Behavior on border.color { ColorAnimation { duration: 150 } }
    }
    // Light caught by the upper rim.
    Rectangle {
        anchors.top: parent.top
        anchors.topMargin: 1
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.max(0, parent.width - 2 * Math.min(glass.radius, parent.width / 2) - 2)
        height: 1
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0.0; color: Qt.rgba(1, 1, 1, 0) }
            GradientStop { position: 0.5; color: Qt.rgba(1, 1, 1, glass.regular ? 0.32 : 0.2) }
            GradientStop { position: 1.0; color: Qt.rgba(1, 1, 1, 0) }
        }
    }
}
