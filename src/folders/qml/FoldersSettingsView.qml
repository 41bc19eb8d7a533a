pragma ComponentBehavior: Bound

import QtQuick
import Brelo.Folders
import Brelo.Style

// The folders settings screen: the chat folders in their order, always in
// edit mode (a red delete button and a drag handle on every row), a click on
// a row opens its editor, the plus button a new one. The list is fetched
// each time the screen appears and on F5 or Ctrl+R.
FocusScope {
    id: root
    property var chatService
    readonly property FoldersSettingsViewModel model: vm

    implicitWidth: 520
    implicitHeight: 640
    focus: true

    FoldersSettingsViewModel {
        id: vm
        chatService: root.chatService
    }
    Component.onCompleted: vm.refresh()
    onVisibleChanged: if (visible) vm.refresh()
    // Listed once each: a key bound twice only reports itself as ambiguous.
    Shortcut { sequences: ["F5", "Ctrl+R"]; onActivated: vm.refresh() }

    Rectangle {
        anchors.fill: parent
        color: ThemeManager.background
    }

    FolderPanelHeader {
        id: header
        width: parent.width
        title: qsTrId("folders")
        BreloIcon {
            objectName: "addFolderButton"
            anchors.right: parent.right
            anchors.rightMargin: BreloTheme.space9
            anchors.verticalCenter: parent.verticalCenter
            symbol: "plus"
            size: 20
            color: ThemeManager.accent
            TapHandler { gesturePolicy: TapHandler.ReleaseWithinBounds; onTapped: root.openEditor("") }
            HoverHandler { cursorShape: Qt.PointingHandCursor }
        }
    }

    // No folders yet.
    Column {
        objectName: "foldersEmptyState"
        visible: vm.isEmpty
        anchors.centerIn: parent
        width: Math.min(parent.width - 32, 420)
        spacing: BreloTheme.space8
        BreloIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            symbol: "folder.badge.plus"
            size: 48
            color: BreloTheme.textSecondary
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: qsTrId("no_folders_title")
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            font.family: BreloTheme.uiFont
            font.pixelSize: BreloTheme.fontTitle2
            font.weight: Font.DemiBold
            color: BreloTheme.text
        }
        Text {
            width: parent.width
            leftPadding: BreloTheme.space16
            rightPadding: BreloTheme.space16
            horizontalAlignment: Text.AlignHCenter
            text: qsTrId("no_folders_subtitle")
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            font.family: BreloTheme.uiFont
            font.pixelSize: BreloTheme.fontBody
            color: BreloTheme.textSecondary
        }
        Item { width: 1; height: 8 }
        BreloPrimaryButton {
            objectName: "emptyAddFolder"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "+  " + qsTrId("add_folder")
            onClicked: root.openEditor("")
        }
    }

    ListView {
        id: list
        objectName: "foldersList"
        visible: !vm.isEmpty
        anchors.top: header.bottom
        anchors.topMargin: BreloTheme.space4
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        clip: true
        model: vm.rows
        boundsBehavior: Flickable.StopAtBounds
        interactive: dragging < 0
        property int dragging: -1       // row whose handle is held
        property int dropAt: -1         // where it would land
        moveDisplaced: Transition { NumberAnimation { properties: "y"; duration: 200; easing.type: Easing.OutCubic } }

        delegate: Item {
            id: row
            required property int index
            required property string rowId
            required property string title
            required property string icon
            required property string subtitle
            objectName: "folderRow_" + rowId
            width: list.width
            height: 60
            z: list.dragging === index ? 10 : 0

            Item {
                id: body
                width: parent.width
                height: parent.height
                Rectangle {
                    anchors.fill: parent
                    anchors.leftMargin: BreloTheme.space4
                    anchors.rightMargin: BreloTheme.space4
                    radius: 12
                    color: list.dragging === row.index ? Qt.rgba(1, 1, 1, 0.08)
                                                       : Qt.rgba(1, 1, 1, rowHover.hovered ? 0.04 : 0)
                }
                // Delete, at once.
                BreloIcon {
                    id: deleteButton
                    objectName: "deleteFolder_" + row.rowId
                    x: 20
                    anchors.verticalCenter: parent.verticalCenter
                    symbol: "minus.circle.fill"
                    size: 22
                    color: BreloTheme.destructive
                    TapHandler { gesturePolicy: TapHandler.ReleaseWithinBounds; onTapped: vm.deleteRows([row.index]) }
                    HoverHandler { cursorShape: Qt.PointingHandCursor }
                }
                Rectangle {
                    id: badgeCircle
                    anchors.left: deleteButton.right
                    anchors.leftMargin: BreloTheme.space7
                    anchors.verticalCenter: parent.verticalCenter
                    width: 36
                    height: 36
                    radius: 18
                    color: Qt.rgba(ThemeManager.accent.r, ThemeManager.accent.g, ThemeManager.accent.b, 0.18)
                    FolderBadge {
                        anchors.centerIn: parent
                        icon: row.icon
                    }
                }
                Column {
                    anchors.left: badgeCircle.right
                    anchors.leftMargin: BreloTheme.space6
                    anchors.right: handle.left
                    anchors.rightMargin: BreloTheme.space6
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: BreloTheme.space1
                    Text {
                        width: parent.width
                        text: row.title
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        font.family: BreloTheme.uiFont
                        font.pixelSize: BreloTheme.fontCallout
                        font.weight: Font.DemiBold
                        color: BreloTheme.text
                    }
                    Text {
                        width: parent.width
                        height: 17
                        text: row.subtitle
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        font.family: BreloTheme.uiFont
                        font.pixelSize: BreloTheme.fontFootnote
                        color: BreloTheme.textSecondary
                    }
                }
                HoverHandler { id: rowHover }
                TapHandler {
                    gesturePolicy: TapHandler.ReleaseWithinBounds
                    onTapped: root.openEditor(row.rowId)
                }
                // The reorder handle: drag with the mouse.
                BreloIcon {
                    id: handle
                    objectName: "folderHandle_" + row.rowId
                    anchors.right: parent.right
                    anchors.rightMargin: 22
                    anchors.verticalCenter: parent.verticalCenter
                    symbol: "line.3.horizontal"
                    size: 20
                    color: BreloTheme.textSecondary
                    HoverHandler { cursorShape: Qt.SizeVerCursor }
                    DragHandler {
                        id: handleDrag
                        target: body
                        xAxis.enabled: false
                        onActiveChanged: {
                            if (active) {
                                list.dragging = row.index
                                list.dropAt = row.index
                            } else {
                                const from = list.dragging
                                const to = list.dropAt
                                list.dragging = -1
                                body.y = 0
                                // Destination counted in the list before the move.
                                if (from >= 0 && to !== from)
                                    vm.move([from], to > from ? to + 1 : to)
                            }
                        }
                        onTranslationChanged: {
                            if (!active)
                                return
                            const centre = row.y + body.y + row.height / 2
                            list.dropAt = Math.max(0, Math.min(list.count - 1, Math.floor(centre / row.height)))
                        }
                    }
                }
            }
        }
    }

    // The editor over the list.
    property string editorFolderId
    function openEditor(folderId) {
        editorFolderId = folderId
        editorSheet.open()
    }
    BreloSheet {
        id: editorSheet
        objectName: "folderEditorSheet"
        width: Math.min(root.width - 32, 460)
        height: Math.min(root.height - 32, 680)
        // A new editor for every opening, made for the folder it opens. It is
        // loaded by its address: Qt 6.4's Loader refuses a component bound to
        // this file.
        contentItem: Loader {
            readonly property bool shown: editorSheet.visible
            onShownChanged: {
                if (shown)
                    setSource("FolderEditorView.qml", { chatService: root.chatService, folderId: root.editorFolderId })
                else
                    source = ""
            }
            onLoaded: (item as FolderEditorView).closed.connect(editorSheet.close)
        }
    }
}
