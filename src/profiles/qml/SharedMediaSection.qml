pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Brelo.Media
import Brelo.Profiles
import Brelo.Style

// The photos, files and links of the private chat under one tab each (only
// tabs with content), or "no shared files" when all three are empty.
Column {
    id: section
    objectName: "sharedSection"
    property UserProfileViewModel viewModel
    // The scroll view around the section: photo cells load once near its view.
    property Flickable viewport: null
    readonly property var tabs: viewModel ? viewModel.sharedTabs : []
    readonly property string current: viewModel ? viewModel.currentTab : ""


    // ---- empty
    Column {
        objectName: "noSharedFiles"
        width: parent.width
        visible: section.tabs.length === 0
        topPadding: 40
        bottomPadding: 40
        spacing: BreloTheme.space4
        BreloIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            symbol: "tray"
            size: 32
            color: BreloTheme.textSecondary
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: qsTrId("no_shared_files")
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: BreloTheme.textSecondary
            font.family: BreloTheme.uiFont
            font.pixelSize: BreloTheme.fontSubhead
        }
    }

    // ---- tab bar
    Item {
        width: parent.width
        visible: section.tabs.length > 0
        height: visible ? 8 + tabRow.height + 12 : 0
        Row {
            id: tabRow
            objectName: "sharedTabBar"
            y: 8
            width: parent.width
            height: 34
            Repeater {
                model: section.tabs
                delegate: T.AbstractButton {
                    id: tabButton
                    required property string modelData
                    readonly property bool isCurrent: modelData === section.current
                    objectName: "sharedTab_" + modelData
                    Accessible.role: Accessible.PageTab
                    Accessible.name: qsTrId(modelData)
                    Accessible.selectable: true
                    Accessible.selected: isCurrent
                    width: tabRow.width / Math.max(1, section.tabs.length)
                    height: tabRow.height
                    onClicked: section.viewModel.selectTab(modelData)
                    HoverHandler { cursorShape: Qt.PointingHandCursor }
                    BreloFocusRing { margin: -1; radius: 8 }
                    contentItem: Column {
                        spacing: BreloTheme.space4
                        Text {
                            width: parent.width
                            horizontalAlignment: Text.AlignHCenter
                            text: qsTrId(tabButton.modelData)
                            textFormat: Text.PlainText
                            color: tabButton.isCurrent ? ThemeManager.accent : BreloTheme.textSecondary
                            font.family: BreloTheme.uiFont
                            font.pixelSize: BreloTheme.fontSubhead
                            font.weight: Font.Medium
                        }
                        Rectangle {
                            width: parent.width
                            height: 2
                            color: tabButton.isCurrent ? ThemeManager.accent : "transparent"
                            Behavior on color { ColorAnimation { duration: 150; easing.type: Easing.OutQuad } }
                        }
                    }
                }
            }
        }
        Rectangle {
            anchors.top: tabRow.bottom
            width: parent.width
            height: 1
            color: Qt.rgba(1, 1, 1, 0.4 * 0.12)
        }
    }

    // ---- photos: three columns, cells made as they scroll into view
    Grid {
        id: grid
        objectName: "sharedPhotos"
        visible: section.current === "media"
        x: 2
        width: parent.width - 4
        columns: 3
        spacing: BreloTheme.space1
        readonly property real cell: (width - 2 * spacing) / 3
        Repeater {
            model: grid.visible && section.viewModel ? section.viewModel.photos : null
            delegate: Item {
                id: cellItem
                required property int index
                required property url url
                objectName: "sharedPhoto_" + index
                width: grid.cell
                height: grid.cell
                Rectangle {
                    anchors.fill: parent
                    color: BreloTheme.surfaceElevated
                    visible: !thumb.ready
                    // Turning only while the picture is on its way.
                    BusyDots {
                        anchors.centerIn: parent
                        size: 18
                        color: ThemeManager.accent
                        visible: thumb.loading
                        running: thumb.loading
                    }
                    PictureUnavailable {
                        objectName: "sharedPhotoUnavailable"
                        anchors.fill: parent
                        visible: thumb.unavailable
                        retryable: thumb.retryable
                        color: BreloTheme.textSecondary
                        actionColor: ThemeManager.accent
                    }
                }
                readonly property real topInContent: section.y + grid.y + y
                property bool reached: false
                readonly property bool near: !section.viewport
                    || (topInContent < section.viewport.contentY + section.viewport.height + 400
                        && topInContent + height > section.viewport.contentY - 400)
                onNearChanged: if (near) reached = true
                Component.onCompleted: if (near) reached = true
                CachedAsyncImage {
                    id: thumb
                    objectName: "sharedPhotoPicture"
                    anchors.fill: parent
                    url: cellItem.reached ? cellItem.url : ""
                    fillMode: PaintedPicture.Fill
                }
                TapHandler {
                    gesturePolicy: TapHandler.ReleaseWithinBounds
                    // A loaded picture opens; one that failed on the network
                    // loads again.
                    enabled: thumb.ready || thumb.retryable
                    onTapped: thumb.ready ? section.viewModel.openPhoto(cellItem.index) : thumb.retry()
                }
                HoverHandler {
                    cursorShape: thumb.ready || thumb.retryable ? Qt.PointingHandCursor : Qt.ArrowCursor
                }
            }
        }
    }

    // ---- files and links
    component ItemRow: T.AbstractButton {
        id: row
        property string symbol
        property real symbolSize: 20
        property string title
        property string subtitle
        property bool chevron: true
        width: parent ? parent.width : 0
        implicitHeight: 56
        HoverHandler { cursorShape: Qt.PointingHandCursor }
        BreloFocusRing { margin: -1; radius: 11 }
        background: Rectangle { radius: 10; color: Qt.rgba(1, 1, 1, row.down ? 0.06 : (row.hovered ? 0.03 : 0)) }
        contentItem: RowLayout {
            spacing: BreloTheme.space6
            Rectangle {
                Layout.preferredWidth: 40
                Layout.preferredHeight: 40
                radius: 10
                color: BreloTheme.surfaceElevated
                BreloIcon { anchors.centerIn: parent; symbol: row.symbol; size: row.symbolSize; color: ThemeManager.accent }
            }
            Column {
                Layout.fillWidth: true
                spacing: BreloTheme.space1
                Text {
                    width: parent.width
                    text: row.title
                    textFormat: Text.PlainText
                    elide: Text.ElideMiddle
                    color: BreloTheme.text
                    font.family: BreloTheme.uiFont
                    font.pixelSize: BreloTheme.fontBody
                }
                Text {
                    width: parent.width
                    visible: row.subtitle.length > 0
                    text: row.subtitle
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: BreloTheme.textSecondary
                    font.family: BreloTheme.uiFont
                    font.pixelSize: BreloTheme.fontCaption
                }
            }
            BreloIcon {
                visible: row.chevron
                symbol: "chevron.right"
                size: 12
                color: BreloTheme.textSecondary
            }
        }
    }
    Column {
        objectName: "sharedFiles"
        visible: section.current === "files"
        x: 16
        width: parent.width - 32
        Repeater {
            model: parent.visible && section.viewModel ? section.viewModel.files : null
            delegate: ItemRow {
                required property int index
                required property var model
                objectName: "sharedFile_" + index
                title: model.title
                subtitle: model.subtitle
                symbol: model.icon
                onClicked: section.viewModel.openFile(index)
            }
        }
    }
    Column {
        objectName: "sharedLinks"
        visible: section.current === "links"
        x: 16
        width: parent.width - 32
        Repeater {
            model: parent.visible && section.viewModel ? section.viewModel.links : null
            delegate: ItemRow {
                required property int index
                required property var model
                objectName: "sharedLink_" + index
                title: model.title
                subtitle: model.subtitle
                symbol: "link"
                symbolSize: 18
                chevron: false
                onClicked: section.viewModel.openLink(index)
            }
        }
    }
}
