import QtQuick
import Brelo.Core
import Brelo.Style

// One message bubble: own messages on the right in the accent, incoming ones
// on the left; in groups the sender's name and avatar. All values come from
// the list's row roles; taps and the menu go back to the list.
Item {
    id: cell
    required property int index
    required property var messageId
    required property string clientId
    required property bool isMine
    required property string status
    required property string kind
    required property string label
    required property string plainText
    required property string time
    required property string senderName
    required property color senderColor
    required property bool showAvatar
    required property string avatarLetter
    required property string avatarUrl
    required property color avatarColor
    required property color bubbleColor
    required property bool hasMedia
    required property bool isUploading
    required property string localImage
    required property var imageUrls
    required property int urlCount
    required property real mediaWidth
    required property real mediaHeight
    required property string fileName
    required property string fileSizeText
    required property string fileIcon
    required property bool fileUploading
    required property real voiceDuration
    required property bool voiceUploading
    required property string musicTitle
    required property real musicDuration
    required property bool musicUploading

    property ChatHistoryListController controller
    property real fontSize: 16
    property real cornerRadius: 16
    property color accent: "#8B5CF6"

    signal menuRequested(int row, real x, real y)

    readonly property bool hasName: senderName.length > 0
    readonly property bool mediaOnly: kind === "text" && hasMedia && label.length === 0
    readonly property real maxBubble: width * 0.75
    readonly property real gridW: Conversations.gridWidth(width)
    readonly property int imageCount: Math.max(urlCount, localImage.length > 0 ? 1 : 0)
    readonly property var rows: Conversations.gridRows(imageCount)
    readonly property real gridH: kind !== "text" ? 0
        : (imageCount === 1 && singleImage.ready
           ? Conversations.singleImageHeight(gridW, singleImage.pictureSize.width, singleImage.pictureSize.height)
           : Conversations.gridHeight(gridW, imageCount, hasMedia, mediaWidth, mediaHeight))

    width: ListView.view ? ListView.view.width : 400
    height: (hasName ? nameLabel.height + 4 : 2) + bubble.height + 4

    function flash() { flashAnimation.restart() }
    // Bumped whenever a grid picture becomes ready or clears, so that
    // picturesShown() is asked again.
    property int gridReadyTick: 0
    // True once every picture of the grid shows an image.
    function picturesShown() {
        if (imageCount === 0)
            return false
        if (imageCount === 1)
            return singleImage.ready
        void gridReadyTick
        let shown = 0
        for (let r = 0; r < grid.children.length; ++r) {
            const row = grid.children[r]
            if (row === singleImage)
                continue
            for (let i = 0; i < row.children.length; ++i) {
                const picture = row.children[i]
                if (picture.objectName === "photo" && picture.ready)
                    ++shown
            }
        }
        return shown >= imageCount
    }

    Text {
        id: nameLabel
        objectName: "senderName"
        visible: cell.hasName
        x: cell.showAvatar ? 44 : 20
        y: 2
        text: cell.senderName
        textFormat: Text.PlainText
        color: cell.senderColor
        font.family: BreloTheme.uiFont
        font.pixelSize: 12
        font.weight: Font.Medium
        TapHandler { onTapped: cell.controller.senderTapped(cell.index) }
    }

    // Rarely shown parts (avatar, spinner, picture corners, media frames)
    // are built only for the rows that show them.
    Loader {
        active: cell.showAvatar
        x: 8
        anchors.bottom: bubble.bottom
        sourceComponent: avatarComponent
    }
    Component {
        id: avatarComponent
    Rectangle {
        objectName: "groupAvatar"
        width: 30
        height: 30
        radius: 15
        color: Qt.rgba(cell.avatarColor.r, cell.avatarColor.g, cell.avatarColor.b, 0.22)
        clip: true
        Text {
            anchors.centerIn: parent
            text: cell.avatarLetter
            textFormat: Text.PlainText
            color: cell.avatarColor
            font.family: BreloTheme.uiFont
            font.pixelSize: 13
            font.weight: Font.DemiBold
        }
        MessagePicture {
            objectName: "avatarPicture"
            anchors.fill: parent
            visible: ready
            radius: 15
            source: cell.showAvatar ? cell.avatarUrl : ""
        }
        TapHandler { onTapped: cell.controller.senderTapped(cell.index) }
    }
    }

    Rectangle {
        id: bubble
        objectName: "bubble"
        y: cell.hasName ? nameLabel.y + nameLabel.height + 2 : 2
        x: cell.isMine ? cell.width - 16 - width : (cell.showAvatar ? 44 : 16)
        width: {
            if (cell.kind === "voice") return Math.min(cell.maxBubble, 210 + 24)
            if (cell.kind === "music") return Math.min(cell.maxBubble, 250 + 22)
            if (cell.kind === "file") return Math.min(cell.maxBubble, Math.max(230 + 22, textLabel.visible ? textLabel.width + 28 : 0))
            if (cell.hasMedia) return cell.maxBubble
            return Math.min(cell.maxBubble, textLabel.width + 28)
        }
        height: content.height
        radius: cell.cornerRadius
        color: cell.bubbleColor
        clip: true

        Item {
            id: content
            width: parent.width
            height: {
                if (cell.kind === "voice" || cell.kind === "music")
                    return (textLabel.visible ? 10 + textLabel.height + 4 : 8) + kindFrame.height + 28
                if (cell.kind === "file")
                    return 8 + kindFrame.height + (textLabel.visible ? 8 + textLabel.height + 10 : 28)
                if (cell.mediaOnly)
                    return cell.gridH
                return cell.gridH + (cell.hasMedia ? 8 : 10) + textLabel.height + 10
            }

            // Image grid
            Column {
                id: grid
                objectName: "imageGrid"
                visible: cell.kind === "text" && cell.gridH > 0
                width: parent.width
                height: cell.gridH
                spacing: 1
                MessagePicture {
                    id: singleImage
                    objectName: "photo"
                    visible: cell.imageCount === 1
                    width: parent.width
                    height: visible ? cell.gridH : 0
                    source: cell.imageCount === 1
                            ? (cell.localImage.length > 0 ? cell.localImage : (cell.imageUrls.length > 0 ? cell.imageUrls[0] : ""))
                            : ""
                    Rectangle { anchors.fill: parent; z: -1; color: Qt.rgba(1, 1, 1, 0.05); visible: !parent.ready }
                }
                Repeater {
                    model: cell.imageCount > 1 ? cell.rows : []
                    delegate: Row {
                        id: gridRow
                        required property int modelData
                        required property int index
                        readonly property int first: index === 0 ? 0 : cell.rows[0]
                        spacing: 1
                        height: Conversations.rowHeight(cell.gridW, modelData)
                        Repeater {
                            model: gridRow.modelData
                            delegate: MessagePicture {
                                required property int index
                                objectName: "photo"
                                width: (grid.width - (gridRow.modelData - 1)) / gridRow.modelData
                                height: gridRow.height
                                source: gridRow.first + index < cell.imageUrls.length ? cell.imageUrls[gridRow.first + index] : ""
                                Rectangle { anchors.fill: parent; z: -1; color: Qt.rgba(1, 1, 1, 0.05); visible: !parent.ready }
                                onReadyChanged: cell.gridReadyTick++
                            }
                        }
                    }
                }
            }
            Loader {
                active: cell.mediaOnly && grid.visible
                anchors.left: grid.left
                anchors.right: grid.right
                anchors.bottom: grid.bottom
                height: 32
                sourceComponent: GradientView {}
            }
            // Pictures follow the bubble's rounded corners: all four when
            // the bubble is only pictures, the top two above a caption.
            Loader {
                active: grid.visible
                anchors.fill: grid
                sourceComponent: BubbleCornerMask {
                    objectName: "photoCorners"
                    radius: cell.cornerRadius
                    color: ThemeManager.background
                    roundBottom: cell.mediaOnly
                }
            }
            Loader {
                anchors.centerIn: cell.kind === "text" ? grid : kindFrame
                objectName: "uploadSpinner"
                active: (cell.hasMedia && cell.localImage.length === 0 && !cell.picturesShown())
                        || cell.isUploading
                        || (cell.kind === "voice" && cell.voiceUploading) || (cell.kind === "music" && cell.musicUploading)
                sourceComponent: BusyIndicatorDots { running: true }
            }

            // Voice, music and file frames: an icon, a title and what is known of the content.
            Rectangle {
                id: kindFrame
                objectName: "kindFrame"
                visible: cell.kind !== "text"
                x: cell.kind === "voice" ? 12 : 10
                y: cell.kind === "file" ? 8 : (textLabel.visible ? textLabel.y + textLabel.height + 4 : 8)
                width: cell.kind === "voice" ? 210 : (cell.kind === "music" ? 250 : 230)
                height: visible ? (cell.kind === "voice" ? 44 : (cell.kind === "music" ? 60 : 44)) : 0
                color: "transparent"
                Loader {
                    anchors.fill: parent
                    active: kindFrame.visible
                    sourceComponent: kindContent
                }
            }
            Component {
                id: kindContent
                Item {
                Rectangle {
                    id: kindIcon
                    width: 40
                    height: 40
                    radius: cell.kind === "file" ? 10 : 20
                    anchors.verticalCenter: parent.verticalCenter
                    color: cell.isMine ? Qt.rgba(1, 1, 1, 0.22) : Qt.rgba(cell.accent.r, cell.accent.g, cell.accent.b, 0.9)
                    BreloIcon {
                        anchors.centerIn: parent
                        symbol: cell.kind === "file" ? cell.fileIcon : (cell.kind === "music" ? "music.note" : "play.fill")
                        size: 18
                        color: "white"
                    }
                }
                Column {
                    anchors.left: kindIcon.right
                    anchors.leftMargin: 10
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 2
                    Text {
                        width: parent.width
                        visible: cell.kind !== "voice"
                        text: cell.kind === "file" ? cell.fileName : cell.musicTitle
                        textFormat: Text.PlainText
                        elide: Text.ElideMiddle
                        color: "white"
                        font.family: BreloTheme.uiFont
                        font.pixelSize: 14
                        font.weight: Font.Medium
                    }
                    BreloIcon {
                        visible: cell.kind === "voice"
                        symbol: "waveform"
                        size: 18
                        color: Qt.rgba(1, 1, 1, 0.7)
                    }
                    Text {
                        width: parent.width
                        text: cell.kind === "file" ? cell.fileSizeText
                            : Conversations.formatVoiceDuration(cell.kind === "voice" ? cell.voiceDuration : cell.musicDuration)
                        textFormat: Text.PlainText
                        color: Qt.rgba(1, 1, 1, 0.6)
                        font.family: BreloTheme.uiFont
                        font.pixelSize: 12
                    }
                }
                }
            }

            Text {
                id: textLabel
                objectName: "messageLabel"
                visible: cell.label.length > 0 && !cell.mediaOnly
                x: 14
                y: cell.kind === "file" ? kindFrame.y + kindFrame.height + 8
                   : (cell.kind === "text" ? cell.gridH + (cell.hasMedia ? 8 : 10) : 10)
                width: visible ? Math.min(implicitWidth, cell.maxBubble - 28) : 0
                height: visible ? implicitHeight : 0
                text: cell.label
                textFormat: Text.RichText
                wrapMode: Text.Wrap
                color: "white"
                linkColor: cell.isMine ? "white" : Qt.rgba(0.36, 0.68, 1.0, 1)
                font.family: BreloTheme.uiFont
                font.pixelSize: cell.fontSize
            }
        }

        Text {
            id: timeLabel
            objectName: "timeLabel"
            anchors.right: parent.right
            anchors.rightMargin: 30
            anchors.bottom: parent.bottom
            anchors.bottomMargin: cell.mediaOnly ? 8 : 10
            text: cell.time
            textFormat: Text.PlainText
            color: Qt.rgba(1, 1, 1, cell.kind === "voice" || cell.kind === "music" ? 0.6 : (cell.mediaOnly ? 0.8 : 0.5))
            font.family: BreloTheme.monoFont
            font.pixelSize: 10
        }
        MessageStatusView {
            objectName: "statusMark"
            visible: cell.isMine
            anchors.right: parent.right
            anchors.rightMargin: 10
            anchors.verticalCenter: timeLabel.verticalCenter
            width: 16
            height: 11
            status: cell.status.length > 0 ? cell.status : "sending"
        }

        TapHandler {
            acceptedButtons: Qt.LeftButton
            onTapped: (point) => {
                const p = textLabel.mapFromItem(bubble, point.position.x, point.position.y)
                const link = textLabel.visible ? textLabel.linkAt(p.x, p.y) : ""
                cell.controller.bubbleTapped(cell.index, link)
            }
            onLongPressed: cell.menuRequested(cell.index, point.position.x + bubble.x, point.position.y + bubble.y)
        }
        TapHandler {
            acceptedButtons: Qt.RightButton
            onTapped: (point) => cell.menuRequested(cell.index, point.position.x + bubble.x, point.position.y + bubble.y)
        }
        HoverHandler {
            cursorShape: textLabel.hoveredLink.length > 0 ? Qt.PointingHandCursor : Qt.ArrowCursor
        }

        Rectangle {
            id: flashOverlay
            anchors.fill: parent
            color: Qt.rgba(cell.accent.r, cell.accent.g, cell.accent.b, 0.18)
            opacity: 0
            SequentialAnimation {
                id: flashAnimation
                PropertyAction { target: flashOverlay; property: "opacity"; value: 1 }
                PauseAnimation { duration: 250 }
                NumberAnimation { target: flashOverlay; property: "opacity"; to: 0; duration: 900; easing.type: Easing.OutQuad }
            }
        }
    }
}
