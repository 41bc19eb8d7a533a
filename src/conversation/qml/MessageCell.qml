import QtQuick
import Brelo.Conversation
import Brelo.Media
import Brelo.Style

// One message bubble: own messages on the right in the accent, incoming ones
// on the left; in groups the sender's name and avatar. All values come from
// the list's row roles; taps and the menu go back to the list. Voice, music
// and file bubbles host their media views, bound once per message: handed to
// the pool a row lets go of its track, taken back it binds the new one.
Item {
    id: cell
    objectName: "messageCell"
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
    required property string voiceUrl
    required property string musicUrl
    required property string fileUrl
    required property bool rightToLeft
    required property string spokenName
    required property string spokenDescription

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

    // What the hosted media view is bound to; a change binds it again.
    readonly property string mediaKey: {
        let parts = []
        if (kind === "voice")
            parts = ["voice", messageId, voiceUrl, voiceDuration]
        else if (kind === "music")
            parts = ["music", messageId, musicUrl, musicDuration, musicTitle]
        else if (kind === "file")
            parts = ["file", fileUrl, fileName, fileSizeText, fileIcon, fileUploading]
        return parts.join("|")
    }
    // A reused row gets its roles one by one: it binds once they are all in
    // (when the list hands it back, or a moment after an in-place change).
    property string boundKey: ""
    function bindMedia() {
        if (!mediaLoader.item || boundKey === mediaKey)
            return
        boundKey = mediaKey
        const voice = mediaLoader.item as VoiceMessageView
        const music = mediaLoader.item as MusicMessageView
        const file = mediaLoader.item as FileMessageView
        if (voice)
            voice.viewModel.configure(messageId, voiceUrl, voiceDuration, "")
        else if (music)
            music.viewModel.configure(messageId, musicUrl, musicDuration, musicTitle)
        else if (file)
            file.viewModel.configure(fileUrl, fileName, fileSizeText, fileIcon, fileUploading)
    }
    // Qt.callLater: Qt 6.4's qmllint takes it for a QJSValue property (a false
    // positive), so lines calling it switch that check off.
    onMediaKeyChanged: Qt.callLater(bindMedia) // qmllint disable type
    ListView.onPooled: {
        const voice = mediaLoader.item as VoiceMessageView
        const music = mediaLoader.item as MusicMessageView
        const file = mediaLoader.item as FileMessageView
        if (voice)
            voice.viewModel.reset()
        else if (music)
            music.viewModel.reset()
        else if (file)
            file.viewModel.reset()
        boundKey = ""
    }
    ListView.onReused: bindMedia()

    function flash() {
        flashLoader.active = true
        // The loaded overlay's own function, which its Loader's QObject type does not name.
        flashLoader.item.flash() // qmllint disable type
    }
    // Bumped whenever a grid picture starts or ends a load, so that
    // picturesLoading() is asked again.
    property int gridLoadTick: 0
    // True while a picture of the grid is on its way: the spinner turns only
    // then, never for a picture that failed.
    function picturesLoading() {
        if (imageCount === 0)
            return false
        if (imageCount === 1)
            return singleImage.loading
        void gridLoadTick
        for (let r = 0; r < grid.children.length; ++r) {
            const row = grid.children[r]
            if (row === singleImage)
                continue
            for (let i = 0; i < row.children.length; ++i) {
                const picture = row.children[i] as MessagePicture
                if (picture && picture.objectName === "photo" && picture.loading)
                    return true
            }
        }
        return false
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
        font.pixelSize: BreloTheme.fontCaption
        font.weight: Font.Medium
        TapHandler { onTapped: cell.controller.senderTapped(cell.index) }
        Accessible.role: Accessible.Button
        Accessible.name: cell.senderName
        Accessible.onPressAction: cell.controller.senderTapped(cell.index)
    }

    // Rarely shown parts (avatar, spinner, picture corners, media frames)
    // are built only for the rows that show them.
    Loader {
        active: cell.showAvatar
        x: 8
        anchors.bottom: bubble.bottom
        sourceComponent: avatarComponent
    }
    // The components below reach the cell's ids through their context, a
    // path the linter does not follow: Qt 6.4 builds no bound component
    // (ComponentBehavior: Bound) in a Loader, and the cell's rarely shown
    // parts are built by Loaders.
    Component {
        id: avatarComponent
    // qmllint disable unqualified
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
            font.pixelSize: BreloTheme.fontFootnote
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
        Accessible.role: Accessible.Button
        Accessible.name: cell.senderName.length > 0 ? cell.senderName : cell.avatarLetter
        Accessible.onPressAction: cell.controller.senderTapped(cell.index)
    }
    // qmllint enable unqualified
    }

    Rectangle {
        id: bubble
        objectName: "bubble"
        // Read as the message: who wrote it and what it says; then its time
        // and, for own messages, whether it was sent or read.
        Accessible.role: Accessible.ListItem
        Accessible.name: cell.spokenName
        Accessible.description: cell.spokenDescription
        Accessible.onPressAction: cell.controller.bubbleTapped(cell.index, "")
        y: cell.hasName ? nameLabel.y + nameLabel.height + 2 : 2
        x: cell.isMine ? cell.width - 16 - width : (cell.showAvatar ? 44 : 16)
        width: {
            if (cell.kind === "voice") return Math.min(cell.maxBubble, 210 + 24)
            if (cell.kind === "music") return Math.min(cell.maxBubble, 250 + 22)
            if (cell.kind === "file") return Math.min(cell.maxBubble, Math.max(230 + 22, textLabel.visible ? textLabel.usedWidth + 28 : 0))
            if (cell.hasMedia) return cell.maxBubble
            return Math.min(cell.maxBubble, textLabel.usedWidth + 28)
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
                return cell.gridH + (cell.hasMedia ? 8 : 10) + textLabel.shownHeight + 10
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
                    Loader {
                        anchors.fill: parent
                        active: singleImage.unavailable
                        // qmllint disable unqualified
                        sourceComponent: PictureUnavailable { objectName: "photoUnavailable"; retryable: singleImage.retryable }
                        // qmllint enable unqualified
                    }
                    // A click shows the picture full screen, or loads again
                    // one that failed on the network; a failed send's bubble
                    // keeps its retry.
                    TapHandler {
                        enabled: (parent.ready || parent.retryable) && cell.status !== "failed"
                        onTapped: parent.ready ? parent.presentFullScreen() : parent.retry()
                    }
                }
                Repeater {
                    model: cell.imageCount > 1 ? cell.rows : []
                    // qmllint disable unqualified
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
                                id: gridPhoto
                                required property int index
                                objectName: "photo"
                                width: (grid.width - (gridRow.modelData - 1)) / gridRow.modelData
                                height: gridRow.height
                                source: gridRow.first + index < cell.imageUrls.length ? cell.imageUrls[gridRow.first + index] : ""
                                Rectangle { anchors.fill: parent; z: -1; color: Qt.rgba(1, 1, 1, 0.05); visible: !parent.ready }
                                Loader {
                                    anchors.fill: parent
                                    active: gridPhoto.unavailable
                                    sourceComponent: PictureUnavailable { objectName: "photoUnavailable"; retryable: gridPhoto.retryable }
                                }
                                TapHandler {
                                    enabled: (parent.ready || parent.retryable) && cell.status !== "failed"
                                    onTapped: parent.ready ? parent.presentFullScreen() : parent.retry()
                                }
                                onLoadingChanged: cell.gridLoadTick++
                            }
                        }
                    }
                    // qmllint enable unqualified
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
                    // qmllint disable unqualified
                    radius: cell.cornerRadius
                    color: ThemeManager.background
                    roundBottom: cell.mediaOnly
                    // qmllint enable unqualified
                }
            }
            Loader {
                anchors.centerIn: cell.kind === "text" ? grid : kindFrame
                objectName: "uploadSpinner"
                active: (cell.hasMedia && cell.localImage.length === 0 && cell.picturesLoading())
                        || cell.isUploading
                        || (cell.kind === "voice" && cell.voiceUploading) || (cell.kind === "music" && cell.musicUploading)
                sourceComponent: BusyIndicatorDots { running: true }
            }

            // The voice, music or file content, built for the rows that show one.
            Item {
                id: kindFrame
                objectName: "kindFrame"
                visible: cell.kind !== "text"
                x: cell.kind === "voice" ? 12 : 10
                y: cell.kind === "file" ? 8 : (textLabel.visible ? textLabel.y + textLabel.height + 4 : 8)
                width: cell.kind === "voice" ? 210 : (cell.kind === "music" ? 250 : 230)
                height: visible ? (cell.kind === "voice" ? 44 : (cell.kind === "music" ? 60 : 44)) : 0
                Loader {
                    id: mediaLoader
                    anchors.fill: parent
                    sourceComponent: cell.kind === "voice" ? voiceComponent
                                     : cell.kind === "music" ? musicComponent
                                     : cell.kind === "file" ? fileComponent : null
                    onLoaded: {
                        cell.boundKey = ""
                        cell.bindMedia()
                    }
                }
            }
            Component {
                id: voiceComponent
                VoiceMessageView {
                    id: voiceView
                    objectName: "voiceView"
                    Component.onCompleted: viewModel.ownerPlays = true
                    Connections {
                        target: voiceView.viewModel
                        // qmllint disable unqualified
                        function onPlayRequested() { cell.controller.playAudio(cell.index) }
                        function onQueueRequested() { cell.controller.ensureQueue(cell.index) }
                        // qmllint enable unqualified
                    }
                }
            }
            Component {
                id: musicComponent
                MusicMessageView {
                    id: musicView
                    objectName: "musicView"
                    Component.onCompleted: viewModel.ownerPlays = true
                    Connections {
                        target: musicView.viewModel
                        // qmllint disable unqualified
                        function onPlayRequested() { cell.controller.playAudio(cell.index) }
                        function onQueueRequested() { cell.controller.ensureQueue(cell.index) }
                        // qmllint enable unqualified
                    }
                }
            }
            Component {
                id: fileComponent
                // Taps reach the bubble, which opens, downloads or cancels.
                FileMessageView {
                    objectName: "fileView"
                }
            }

            // Laid out at the widest a bubble may be; the bubble then takes
            // the text's natural width when that is less. The label's width
            // never follows its text, and its natural width is copied when
            // it changes rather than bound: a text measures it only when first
            // asked and would announce the change to the very binding asking.
            // Right-to-left lines end at the label's right edge, which then
            // keeps to the bubble's.
            Text {
                id: textLabel
                objectName: "messageLabel"
                property real naturalWidth: 0
                readonly property real usedWidth: visible ? Math.min(Math.ceil(naturalWidth), width) : 0
                readonly property real shownHeight: visible ? height : 0
                Accessible.name: cell.plainText
                onImplicitWidthChanged: naturalWidth = implicitWidth
                Component.onCompleted: naturalWidth = implicitWidth
                visible: cell.label.length > 0 && !cell.mediaOnly
                x: cell.rightToLeft ? bubble.width - 14 - width : 14
                y: cell.kind === "file" ? kindFrame.y + kindFrame.height + 8
                   : (cell.kind === "text" ? cell.gridH + (cell.hasMedia ? 8 : 10) : 10)
                width: Math.max(0, cell.maxBubble - 28)
                // Never 0 high: a rich text that grows from no height lays
                // itself out again, in full, right after its first layout.
                // (Its implicit size, asked for here from the start, is
                // measured within that first layout.)
                height: Math.max(1, implicitHeight)
                text: cell.label
                textFormat: Text.RichText
                wrapMode: Text.Wrap
                color: "white"
                linkColor: cell.isMine ? "white" : Qt.rgba(0.36, 0.68, 1.0, 1)
                font.family: BreloTheme.uiFont
                font.pixelSize: cell.fontSize
            }
        }

        // The time and the mark end the last line of text: at the bottom
        // right, or at the bottom left of a text that reads right to left.
        Text {
            id: timeLabel
            objectName: "timeLabel"
            x: cell.rightToLeft ? 30 : parent.width - 30 - width
            anchors.bottom: parent.bottom
            anchors.bottomMargin: cell.mediaOnly ? 8 : 10
            text: cell.time
            textFormat: Text.PlainText
            color: Qt.rgba(1, 1, 1, cell.kind === "voice" || cell.kind === "music" ? 0.6 : (cell.mediaOnly ? 0.8 : 0.5))
            font.family: BreloTheme.monoFont
            font.pixelSize: BreloTheme.fontTiny
        }
        MessageStatusView {
            objectName: "statusMark"
            visible: cell.isMine
            x: cell.rightToLeft ? 10 : parent.width - 10 - width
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

        // The highlight of a message scrolled to, made the first time.
        Loader {
            id: flashLoader
            anchors.fill: parent
            active: false
            sourceComponent: Rectangle {
                id: flashOverlay
                color: Qt.rgba(cell.accent.r, cell.accent.g, cell.accent.b, 0.18) // qmllint disable unqualified
                opacity: 0
                function flash() { flashAnimation.restart() }
                SequentialAnimation {
                    id: flashAnimation
                    PropertyAction { target: flashOverlay; property: "opacity"; value: 1 }
                    PauseAnimation { duration: 250 }
                    NumberAnimation { target: flashOverlay; property: "opacity"; to: 0; duration: 900; easing.type: Easing.OutQuad }
                }
            }
        }
    }
}
