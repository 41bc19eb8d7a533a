import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Brelo.Contacts
import Brelo.Style

// What a user search shows under its field, first match wins: a turning
// arc while a search runs; "no one found" after an empty answer; the found
// users; the hint before any search (the field is empty).
Item {
    id: root
    property UserSearch search
    property Component rowDelegate


    readonly property string state_: search.isSearching ? "searching"
                                   : (search.results.count === 0 && search.text.length > 0) ? "empty"
                                   : search.text.length > 0 ? "list" : "hint"

    ContactsSpinner {
        objectName: "searchSpinner"
        anchors.horizontalCenter: parent.horizontalCenter
        y: 40
        visible: root.state_ === "searching"
        color: ThemeManager.accent
        size: 26
    }

    ColumnLayout {
        objectName: "noOneFound"
        anchors.horizontalCenter: parent.horizontalCenter
        y: 60
        width: parent.width - 48
        spacing: BreloTheme.space6
        visible: root.state_ === "empty"
        BreloIcon {
            Layout.alignment: Qt.AlignHCenter
            symbol: "person.slash"
            size: 40
            color: BreloTheme.textSecondary
        }
        Text {
            Layout.fillWidth: true
            text: qsTrId("no_one_found")
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            color: BreloTheme.textSecondary
            font.family: BreloTheme.uiFont
            font.pixelSize: BreloTheme.fontBody
        }
    }

    ListView {
        id: list
        objectName: "searchResults"
        anchors.fill: parent
        anchors.topMargin: BreloTheme.space4
        clip: true
        visible: root.state_ === "list"
        model: root.search.results
        delegate: root.rowDelegate
        keyNavigationEnabled: true
        boundsBehavior: Flickable.StopAtBounds
        T.ScrollBar.vertical: T.ScrollBar {
            id: scrollBar
            width: 6
            contentItem: Rectangle { radius: 3; color: Qt.rgba(1, 1, 1, scrollBar.active ? 0.25 : 0.12) }
        }
    }

    ColumnLayout {
        objectName: "findUserHint"
        anchors.horizontalCenter: parent.horizontalCenter
        y: 60
        width: parent.width - 48
        spacing: BreloTheme.space6
        visible: root.state_ === "hint"
        BreloIcon {
            Layout.alignment: Qt.AlignHCenter
            symbol: "person.2.circle"
            size: 48
            color: BreloTheme.textSecondary
        }
        Text {
            Layout.fillWidth: true
            text: qsTrId("find_user")
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            color: BreloTheme.text
            font.family: BreloTheme.uiFont
            font.pixelSize: BreloTheme.fontHeadline
            font.weight: Font.Medium
        }
        Text {
            Layout.fillWidth: true
            text: qsTrId("enter_name_or_username")
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            color: BreloTheme.textSecondary
            font.family: BreloTheme.uiFont
            font.pixelSize: BreloTheme.fontSubhead
        }
    }
}
