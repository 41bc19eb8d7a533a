import QtQuick
import QtQuick.Layouts
import Brelo.Style

// The row of the contacts screens: avatar, title, the user name after an at
// sign (when there is one) and a trailing view. The whole row takes clicks;
// the context menu opens on a right click, a press and hold, or the menu key
// while the row has focus.
FocusScope {
    id: root
    property string title
    property string username
    property string avatarUrl
    property string initial
    property bool highlighted: hover.hovered || activeFocus
    default property alias trailing: trailingSlot.data

    signal clicked()
    signal contextMenuRequested(real x, real y)

    implicitHeight: 60
    implicitWidth: 320
    activeFocusOnTab: true
    Accessible.role: Accessible.ListItem
    Accessible.name: title
    Accessible.description: username
    Accessible.onPressAction: root.clicked()

    Rectangle {
        anchors.fill: parent
        color: Qt.rgba(1, 1, 1, root.highlighted ? 0.03 : 0)
    }
    // Inside the row: the list clips what lies beyond it.
    BreloFocusRing { margin: -2; radius: 10 }
    HoverHandler { id: hover; cursorShape: Qt.PointingHandCursor }
    // The row takes its own press: a click that a sheet or bar above it
    // handles never reaches it, and its click reaches nothing beneath.
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        property bool held: false
        onPressed: held = false
        onPressAndHold: (mouse) => {
            if (mouse.button !== Qt.LeftButton)
                return
            held = true
            root.contextMenuRequested(mouse.x, mouse.y)
        }
        onClicked: (mouse) => {
            if (held)
                return
            if (mouse.button === Qt.RightButton)
                root.contextMenuRequested(mouse.x, mouse.y)
            else
                root.clicked()
        }
    }
    Keys.onPressed: (event) => {
        if (event.key === Qt.Key_Menu) {
            root.contextMenuRequested(56, root.height / 2)
            event.accepted = true
        } else if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
            root.clicked()
            event.accepted = true
        }
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: BreloTheme.space8
        anchors.rightMargin: BreloTheme.space8
        anchors.topMargin: BreloTheme.space4
        anchors.bottomMargin: BreloTheme.space4
        spacing: BreloTheme.space6

        ContactAvatar {
            objectName: "rowAvatar"
            source: root.avatarUrl
            initial: root.initial
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: BreloTheme.space1
            Text {
                objectName: "rowTitle"
                Layout.fillWidth: true
                text: root.title
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: BreloTheme.text
                font.family: BreloTheme.uiFont
                font.pixelSize: BreloTheme.fontCallout
                font.weight: Font.Medium
            }
            Text {
                objectName: "rowUsername"
                Layout.fillWidth: true
                visible: root.username.length > 0
                text: "@" + root.username
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: BreloTheme.textSecondary
                font.family: BreloTheme.uiFont
                font.pixelSize: BreloTheme.fontSubhead
            }
        }
        Item {
            id: trailingSlot
            Layout.preferredWidth: childrenRect.width
            Layout.preferredHeight: childrenRect.height
            visible: children.length > 0
        }
    }
}
