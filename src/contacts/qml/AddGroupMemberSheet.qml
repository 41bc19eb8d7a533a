pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Brelo.Contacts
import Brelo.Style

// The add-member sheet of the group info screen: find users (two characters
// at least), members left out, and add them one at a time; each row shows
// a plus, a turning arc while its addition runs, or a check once added.
FocusScope {
    id: root
    objectName: "addGroupMemberSheet"
    property AddGroupMemberViewModel viewModel
    signal closeRequested()


    Component.onDestruction: if (viewModel) viewModel.close()
    Component.onCompleted: field.input.forceActiveFocus()

    Rectangle {
        anchors.fill: parent
        radius: 24
        color: ThemeManager.background
    }

    SheetBar {
        id: bar
        width: parent.width
        title: qsTrId("add_members")
        trailingText: qsTrId("done")
        onTrailingClicked: root.closeRequested()
    }
    ContactsSearchField {
        id: field
        anchors.top: bar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: BreloTheme.space8
        anchors.rightMargin: BreloTheme.space8
        glass: false
        placeholderText: qsTrId("search")
        focus: true
        input.onTextChanged: if (root.viewModel) root.viewModel.search.text = input.text
    }
    ListView {
        id: list
        objectName: "memberSearchResults"
        anchors.top: field.bottom
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.margins: BreloTheme.space8
        spacing: BreloTheme.space4
        clip: true
        model: root.viewModel ? root.viewModel.search.results : null
        boundsBehavior: Flickable.StopAtBounds
        T.ScrollBar.vertical: T.ScrollBar {
            id: scrollBar
            width: 6
            contentItem: Rectangle { radius: 3; color: Qt.rgba(1, 1, 1, scrollBar.active ? 0.25 : 0.12) }
        }
        delegate: T.AbstractButton {
            id: cell
            required property string userId
            required property string title
            required property string username
            required property string avatarUrl
            required property string initial
            required property string mark
            objectName: "candidateRow_" + userId
            Accessible.role: Accessible.ListItem
            Accessible.name: title
            Accessible.description: username
            width: ListView.view.width
            implicitHeight: 60
            onClicked: root.viewModel.add(userId)
            background: BreloGlass { variant: "clear"; radius: 12; interactive: true; hovered: cell.hovered; pressed: cell.down }
            BreloFocusRing { margin: -2; radius: 12 }
            HoverHandler { cursorShape: cell.mark === "add" ? Qt.PointingHandCursor : Qt.ArrowCursor }
            leftPadding: BreloTheme.space7
            rightPadding: BreloTheme.space7
            contentItem: RowLayout {
                spacing: BreloTheme.space6
                ContactAvatar {
                    source: cell.avatarUrl
                    initial: cell.initial
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: BreloTheme.space1
                    Text {
                        Layout.fillWidth: true
                        text: cell.title
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        color: BreloTheme.text
                        font.family: BreloTheme.uiFont
                        font.pixelSize: BreloTheme.fontCallout
                        font.weight: Font.Medium
                    }
                    Text {
                        Layout.fillWidth: true
                        visible: cell.username.length > 0
                        text: "@" + cell.username
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        color: BreloTheme.textSecondary
                        font.family: BreloTheme.uiFont
                        font.pixelSize: BreloTheme.fontSubhead
                    }
                }
                Item {
                    implicitWidth: 26
                    implicitHeight: 26
                    ContactsSpinner {
                        objectName: "addingMark"
                        anchors.centerIn: parent
                        visible: cell.mark === "adding"
                        color: ThemeManager.accent
                        size: 20
                    }
                    BreloIcon {
                        objectName: cell.mark === "added" ? "addedMark" : "addMark"
                        anchors.centerIn: parent
                        visible: cell.mark !== "adding"
                        symbol: cell.mark === "added" ? "checkmark.circle.fill" : "plus.circle"
                        size: 22
                        color: ThemeManager.accent
                    }
                }
            }
        }
    }

    ContactsAlert {
        id: failure
        objectName: "addMemberFailedAlert"
        title: qsTrId("cannot_add_to_group")
        message: root.viewModel ? root.viewModel.errorUserName : ""
        confirmText: "OK"
        onClosed: if (root.viewModel) root.viewModel.dismissError()
    }
    Connections {
        target: root.viewModel
        function onErrorUserNameChanged() {
            if (root.viewModel.errorUserName.length > 0)
                failure.open()
        }
    }
}
