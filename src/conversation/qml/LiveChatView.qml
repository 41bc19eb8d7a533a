import QtQuick
import QtQuick.Controls
import Brelo.Conversation
import Brelo.Platform
import Brelo.Contacts
import Brelo.Media
import Brelo.Style

// The screen of one chat: header, message list, pinned bar on top, and along
// the bottom the reply or edit bar over the input bar. Pushed under
// "chat:" + the chat id. Its state and decisions live in the view model.
// The screen is a focus scope whose keys go to the composer's field: it has
// them when the chat opens and again when a screen pushed over it leaves.
FocusScope {
    id: root
    property string chatId
    property string chatName
    // The tab's navigator; null where the screen stands alone.
    property ScreenNavigator navigator: null
    // Without a stack around it (screen tests) the screen draws its own bar.
    property bool standalone: root.navigator === null
    readonly property LiveChatViewModel viewModel: warmUp ? Conversations.openWarmUp(root)
                                                          : Conversations.open(chatId, chatName, root)
    readonly property color accent: ThemeManager.accent
    // Shown by the stack's bar in place of a plain title.
    readonly property Component navigationTitle: headerTitle
    readonly property Component navigationTrailing: callButton
    readonly property string title: ""


    // Drawn once ahead of any chat (ConversationWarmUp): no chat, made-up
    // rows, and no showing or leaving that the view model would act on.
    property bool warmUp: false
    // Every showing and every leaving of the display.
    readonly property real frameX: parent && parent.parent ? parent.parent.x : 0
    property bool shownOnScreen: !warmUp && visible && root.Window.window !== null && Math.abs(frameX) < 1
    onShownOnScreenChanged: shownOnScreen ? viewModel.appear() : viewModel.disappear()
    Component.onCompleted: if (shownOnScreen) viewModel.appear()
    Component.onDestruction: if (!warmUp) viewModel.disappear()

    Connections {
        target: root.viewModel
        function onPushRequested(identity, kind, id) {
            if (!root.navigator)
                return
            if (kind === "group-members")
                root.navigator.push(groupMembers, { "chatId": id }, identity, true, true)
            else if (kind === "user" && Screens.userProfile)
                root.navigator.push(Screens.userProfile, { "userId": id }, identity, true, true)
            else
                root.navigator.push(standIn, { "title": id }, identity, true, true)
        }
        function onFocusRequested() { input.forceActiveFocus() }
    }
    Component { id: standIn; StandInScreen {} }
    Component { id: groupMembers; GroupMembersView {} }

    Rectangle { anchors.fill: parent; color: ThemeManager.background }

    // The components of this screen reach its ids through their context, a
    // path the linter does not follow: Qt 6.4 builds no bound component
    // (ComponentBehavior: Bound) in a Loader or on a screen stack, and the
    // stack's bar, the screen's rarely shown parts and its dialogs are built
    // by Loaders; the lines using those ids switch that check off.
    Component {
        id: headerTitle
        Item {
            objectName: "chatHeader"
            implicitWidth: Math.max(titleText.implicitWidth, statusText.implicitWidth)
            implicitHeight: 40
            Column {
                anchors.centerIn: parent
                spacing: 1
                Text {
                    id: titleText
                    objectName: "headerTitle"
                    anchors.horizontalCenter: parent.horizontalCenter
                    // qmllint disable unqualified
                    text: root.viewModel.headerTitle
                    // qmllint enable unqualified
                    textFormat: Text.PlainText
                    color: BreloTheme.text
                    font.family: BreloTheme.uiFont
                    font.pixelSize: BreloTheme.fontHeadline
                    font.weight: Font.DemiBold
                }
                Text {
                    id: statusText
                    objectName: "headerStatus"
                    anchors.horizontalCenter: parent.horizontalCenter
                    // qmllint disable unqualified
                    text: L10n.language.length >= 0 ? root.viewModel.statusText : ""
                    textFormat: Text.PlainText
                    color: root.viewModel.statusHighlighted ? BreloTheme.green : BreloTheme.textSecondary
                    // qmllint enable unqualified
                    font.family: BreloTheme.uiFont
                    font.pixelSize: BreloTheme.fontCaption2
                }
            }
            // qmllint disable unqualified
            TapHandler { onTapped: root.viewModel.titleTapped() }
            activeFocusOnTab: true
            Accessible.role: Accessible.Button
            Accessible.name: titleText.text
            Accessible.description: statusText.text
            Accessible.onPressAction: root.viewModel.titleTapped()
            Keys.onReturnPressed: root.viewModel.titleTapped()
            Keys.onEnterPressed: root.viewModel.titleTapped()
            Keys.onSpacePressed: root.viewModel.titleTapped()
            // qmllint enable unqualified
            BreloFocusRing { margin: 6; radius: 12 }
        }
    }
    Component {
        id: callButton
        // One call at a time: disabled while a call runs.
        AbstractButton {
            objectName: "callButton"
            // qmllint disable unqualified
            visible: root.viewModel.showCallButton
            enabled: root.viewModel.callEnabled
            // qmllint enable unqualified
            implicitWidth: 40
            implicitHeight: 40
            opacity: enabled ? 1 : 0.35
            // Reached with Tab; a click leaves the keys where they were.
            focusPolicy: Qt.TabFocus
            Accessible.name: qsTrId("call")
            contentItem: Item {
                BreloIcon { anchors.centerIn: parent; symbol: "phone.fill"; size: 20; color: BreloTheme.text }
            }
            background: Item {}
            onClicked: root.viewModel.startCall() // qmllint disable unqualified
            BreloFocusRing {}
        }
    }

    // The bar of a screen shown outside a stack.
    Rectangle {
        id: ownBar
        visible: root.standalone
        width: parent.width
        height: root.standalone ? 60 : 0
        color: ThemeManager.background
        z: 3
        BreloIcon {
            anchors.left: parent.left
            anchors.leftMargin: 26
            anchors.verticalCenter: parent.verticalCenter
            symbol: "chevron.backward"
            size: 18
            color: BreloTheme.text
        }
        // Inside a stack the stack's bar shows these.
        Loader { anchors.centerIn: parent; active: root.standalone; sourceComponent: headerTitle }
        Loader {
            anchors.right: parent.right
            anchors.rightMargin: BreloTheme.space8
            anchors.verticalCenter: parent.verticalCenter
            active: root.standalone
            sourceComponent: callButton
        }
    }

    Item {
        id: body
        anchors.top: ownBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom

        ChatHistoryListView {
            id: history
            anchors.fill: parent
            controller: root.viewModel.list
            bottomInset: composer.height
            onMenuRequested: (row, cell, x, y) => {
                const actions = root.viewModel.list.menuFor(row)
                if (!actions)
                    return
                messageMenuLoader.active = true
                messageMenuLoader.item.show(actions, cell, x, y)
            }
        }

        // The bars a chat shows only at times (pinned message, edit, reply,
        // recording) are made the first time they show, then kept.
        Loader {
            id: pinned
            readonly property bool wanted: root.viewModel.hasPinned
            active: wanted || status !== Loader.Null
            visible: wanted
            width: parent.width
            height: visible && item ? (item as Item).implicitHeight : 0
            sourceComponent: PinnedMessageBar {
                // qmllint disable unqualified
                viewModel: root.viewModel
                accent: root.accent
                // qmllint enable unqualified
            }
        }

        // While audio is current the player strip covers the top.
        NowPlayingBarOverlay { objectName: "conversationNowPlaying" }

        // The composer column: preview bar over the input bar.
        Rectangle {
            id: composer
            objectName: "composer"
            anchors.bottom: parent.bottom
            width: parent.width
            height: column.height
            color: ThemeManager.background
            onHeightChanged: root.viewModel.inputBarHeight = height
            // The messages scroll under the composer: it takes every click over its area.
            BreloPointerShield {}
            Rectangle { width: parent.width; height: 0.5; color: Qt.rgba(1, 1, 1, 0.06) }
            Column {
                id: column
                width: parent.width
                Loader {
                    readonly property bool wanted: root.viewModel.mode === "editing"
                    active: wanted || status !== Loader.Null
                    visible: wanted
                    width: parent.width
                    height: visible && item ? (item as Item).implicitHeight : 0
                    sourceComponent: PreviewBar {
                        objectName: "editBar"
                        symbol: "pencil"
                        // qmllint disable unqualified
                        title: L10n.language.length >= 0 ? root.viewModel.previewTitle : ""
                        body: root.viewModel.previewBody
                        accent: root.accent
                        onCloseClicked: root.viewModel.closeEdit()
                        // qmllint enable unqualified
                    }
                }
                Loader {
                    readonly property bool wanted: root.viewModel.mode === "replying"
                    active: wanted || status !== Loader.Null
                    visible: wanted
                    width: parent.width
                    height: visible && item ? (item as Item).implicitHeight : 0
                    sourceComponent: PreviewBar {
                        objectName: "replyBar"
                        symbol: "arrowshape.turn.up.left.fill"
                        // qmllint disable unqualified
                        title: L10n.language.length >= 0 ? root.viewModel.previewTitle : ""
                        body: root.viewModel.previewBody
                        accent: root.accent
                        onCloseClicked: root.viewModel.closeReply()
                        // qmllint enable unqualified
                    }
                }
                Loader {
                    id: recordingLoader
                    readonly property bool wanted: root.viewModel.attachments.recorder.isRecording
                    active: wanted || status !== Loader.Null
                    visible: wanted
                    width: parent.width
                    height: visible && item ? (item as Item).implicitHeight : 0
                    sourceComponent: RecordingBar {
                        // qmllint disable unqualified
                        attachments: root.viewModel.attachments
                        accent: root.accent
                        // qmllint enable unqualified
                    }
                }
                Item {
                    id: inputBar
                    visible: !root.viewModel.attachments.recorder.isRecording
                    width: parent.width
                    height: visible ? Math.max(44, field.height) + 12 : 0
                    Item {
                        id: attachButton
                        objectName: "attachButton"
                        x: 16
                        width: 28
                        height: 28
                        anchors.verticalCenter: parent.verticalCenter
                        BreloIcon { anchors.centerIn: parent; symbol: "plus.circle.fill"; size: 28; color: BreloTheme.textSecondary }
                        TapHandler { gesturePolicy: TapHandler.ReleaseWithinBounds; onTapped: root.popupMenu(attachMenuLoader, attachButton) }
                        activeFocusOnTab: true
                        Accessible.role: Accessible.Button
                        Accessible.name: qsTrId("attach")
                        Accessible.onPressAction: root.popupMenu(attachMenuLoader, attachButton)
                        Keys.onReturnPressed: root.popupMenu(attachMenuLoader, attachButton)
                        Keys.onEnterPressed: root.popupMenu(attachMenuLoader, attachButton)
                        Keys.onSpacePressed: root.popupMenu(attachMenuLoader, attachButton)
                        BreloFocusRing {}
                    }
                    Rectangle {
                        id: field
                        anchors.left: attachButton.right
                        anchors.leftMargin: BreloTheme.space6
                        anchors.right: trailing.left
                        anchors.rightMargin: BreloTheme.space6
                        anchors.verticalCenter: parent.verticalCenter
                        readonly property real lineHeight: fontMetrics.height
                        height: Math.min(input.contentHeight, lineHeight * 5) + 20
                        radius: 20
                        color: Qt.rgba(1, 1, 1, 0.06)
                        border.color: Qt.rgba(1, 1, 1, 0.08)
                        border.width: 1
                        FontMetrics { id: fontMetrics; font: input.font }
                        BreloFocusRing { target: input; radius: field.radius + margin }
                        Flickable {
                            id: flick
                            anchors.fill: parent
                            anchors.leftMargin: BreloTheme.space7
                            anchors.rightMargin: BreloTheme.space7
                            anchors.topMargin: BreloTheme.space5
                            anchors.bottomMargin: BreloTheme.space5
                            contentWidth: width
                            contentHeight: input.contentHeight
                            clip: true
                            boundsBehavior: Flickable.StopAtBounds
                            TextEdit {
                                id: input
                                objectName: "messageInputField"
                                focus: true
                                activeFocusOnTab: true
                                width: flick.width
                                text: root.viewModel.inputText
                                textFormat: TextEdit.PlainText
                                wrapMode: TextEdit.Wrap
                                color: BreloTheme.text
                                selectionColor: root.accent
                                font.family: BreloTheme.uiFont
                                font.pixelSize: BreloTheme.fontBody
                                onTextChanged: {
                                    if (text !== root.viewModel.inputText)
                                        root.viewModel.inputText = text
                                    root.viewModel.caretMoved()
                                }
                                // The caret blinks while the user types or moves
                                // it; at rest Qt's own (whose every blink draws the
                                // window again) is off and a still one stands in
                                // its place.
                                onCursorPositionChanged: root.viewModel.caretMoved()
                                onPreeditTextChanged: root.viewModel.caretMoved()
                                onActiveFocusChanged: if (activeFocus) root.viewModel.caretMoved()
                                Accessible.role: Accessible.EditableText
                                Accessible.name: qsTrId("message_placeholder")
                                onCursorRectangleChanged: {
                                    if (cursorRectangle.y < flick.contentY)
                                        flick.contentY = cursorRectangle.y
                                    else if (cursorRectangle.y + cursorRectangle.height > flick.contentY + flick.height)
                                        flick.contentY = cursorRectangle.y + cursorRectangle.height - flick.height
                                }
                                // Tab and Shift+Tab go on to the screen's other
                                // controls rather than typing a tab.
                                Keys.onTabPressed: (event) => { root.focusAfter(input, true); event.accepted = true }
                                Keys.onBacktabPressed: (event) => { root.focusAfter(input, false); event.accepted = true }
                                Keys.onPressed: (event) => {
                                    if (event.key !== Qt.Key_Return && event.key !== Qt.Key_Enter)
                                        return
                                    // Shift+Enter breaks the line; while an input method composes Enter only commits.
                                    if ((event.modifiers & Qt.ShiftModifier) || input.preeditText.length > 0) {
                                        event.accepted = false
                                        return
                                    }
                                    root.viewModel.enterPressed()
                                    event.accepted = true
                                }
                                Connections {
                                    target: root.viewModel
                                    function onCaretBlinkingChanged() {
                                        if (input.activeFocus)
                                            input.cursorVisible = root.viewModel.caretBlinking
                                    }
                                }
                            }
                            Rectangle {
                                objectName: "restingCaret"
                                visible: input.activeFocus && !input.cursorVisible
                                x: input.cursorRectangle.x
                                y: input.cursorRectangle.y
                                width: Math.max(1, input.cursorRectangle.width)
                                height: input.cursorRectangle.height
                                color: input.color
                            }
                        }
                        Text {
                            anchors.left: parent.left
                            anchors.leftMargin: BreloTheme.space7
                            anchors.verticalCenter: parent.verticalCenter
                            visible: input.text.length === 0 && input.preeditText.length === 0
                            text: qsTrId("message_placeholder")
                            textFormat: Text.PlainText
                            color: BreloTheme.textSecondary
                            font: input.font
                        }
                    }
                    Item {
                        id: trailing
                        anchors.right: parent.right
                        anchors.rightMargin: BreloTheme.space8
                        anchors.verticalCenter: parent.verticalCenter
                        width: 32
                        height: 32
                        Item {
                            id: sendButton
                            objectName: "sendButton"
                            anchors.fill: parent
                            visible: root.viewModel.canSend
                            scale: visible ? 1 : 0.00001
                            Behavior on scale { NumberAnimation { duration: 150; easing.type: Easing.OutQuad } }
                            BreloIcon { anchors.centerIn: parent; symbol: "arrow.up.circle.fill"; size: 32; color: root.accent }
                            // The keyboard sends from the field (Enter); the send menu opens with
                            // the Menu key. Tab passes it by while it is hidden.
                            activeFocusOnTab: true
                            Accessible.role: Accessible.Button
                            Accessible.name: qsTrId("send")
                            Accessible.onPressAction: root.viewModel.sendMessage(false)
                            Keys.onReturnPressed: root.viewModel.sendMessage(false)
                            Keys.onEnterPressed: root.viewModel.sendMessage(false)
                            Keys.onSpacePressed: root.viewModel.sendMessage(false)
                            Keys.onMenuPressed: root.popupMenu(sendMenuLoader, sendButton)
                            TapHandler {
                                acceptedButtons: Qt.LeftButton
                                gesturePolicy: TapHandler.ReleaseWithinBounds
                                onTapped: root.viewModel.sendMessage(false)
                                onLongPressed: root.popupMenu(sendMenuLoader, sendButton)
                            }
                            TapHandler {
                                acceptedButtons: Qt.RightButton
                                gesturePolicy: TapHandler.ReleaseWithinBounds
                                onTapped: root.popupMenu(sendMenuLoader, sendButton)
                            }
                            BreloFocusRing {}
                        }
                        Item {
                            id: micButton
                            objectName: "micButton"
                            anchors.fill: parent
                            visible: !root.viewModel.canSend
                            BreloIcon { anchors.centerIn: parent; symbol: "mic.fill"; size: 26; color: BreloTheme.textSecondary }
                            TapHandler { gesturePolicy: TapHandler.ReleaseWithinBounds; onTapped: root.viewModel.startRecording() }
                            // Tab passes it by while it is hidden.
                            activeFocusOnTab: true
                            Accessible.role: Accessible.Button
                            Accessible.name: qsTrId("record_voice")
                            Accessible.onPressAction: root.viewModel.startRecording()
                            Keys.onReturnPressed: root.viewModel.startRecording()
                            Keys.onEnterPressed: root.viewModel.startRecording()
                            Keys.onSpacePressed: root.viewModel.startRecording()
                            BreloFocusRing {}
                        }
                    }
                }
            }
        }
    }

    // The control after (or before) `item` in the window's Tab order takes the keys.
    function focusAfter(item, forward) {
        const next = item.nextItemInFocusChain(forward)
        if (next && next !== item)
            next.forceActiveFocus(forward ? Qt.TabFocusReason : Qt.BacktabFocusReason)
    }

    // A control of the screen that goes out of sight while it has the keys (a
    // bar that closes, the send button once the message went, the microphone
    // when a voice note starts) would keep them unseen: Tab passes hidden
    // controls by, but keys still reach the one that has them. Once the
    // screen has settled they go to the control in its place: the microphone
    // after the send button or the recording bar, the recording bar's send
    // button after the microphone, else the message field.
    readonly property Item keysAt: Window.activeFocusItem
    Connections {
        target: root.keysAt
        function onVisibleChanged() {
            if (root.keysAt && !root.keysAt.visible) {
                keysCheck.from = root.keysAt
                keysCheck.restart()
            }
        }
    }
    // Goes with the screen: nothing is checked once it has gone.
    Timer {
        id: keysCheck
        property Item from: null
        interval: 0
        onTriggered: root.passKeysOn(from)
    }
    function within(item, ancestor) {
        for (let it = item; it; it = it.parent)
            if (it === ancestor)
                return true
        return false
    }
    function passKeysOn(from) {
        if (!from || from.visible || !from.activeFocus || !root.visible || !within(from, root))
            return
        const recording = recordingLoader.item as RecordingBar
        let to = input
        if (recording && recording.visible && !within(from, recording))
            to = recording.keysTarget
        else if (from === sendButton || (recording && within(from, recording)))
            to = micButton
        if (!to.visible)
            to = input
        if (to.visible)
            to.forceActiveFocus()
    }

    // Menus, dialogs and the attachment sheets are built the first time they
    // are asked for: opening a chat builds only what it shows.
    function popupMenu(loader, anchor) {
        loader.active = true
        // Over the control that opened it: near the bottom a menu turns upwards.
        loader.item.openAt(anchor, 0, 0)
    }
    Loader { id: attachMenuLoader; active: false; sourceComponent: attachMenuComponent }
    Loader { id: sendMenuLoader; active: false; sourceComponent: sendMenuComponent }
    Loader { id: messageMenuLoader; active: false; sourceComponent: messageMenuComponent }
    Component { id: attachMenuComponent; BreloMenu {
        objectName: "attachMenu"
        entries: {
            L10n.language
            // Only with a camera to capture from.
            const camera = root.viewModel.attachments.cameraAvailable
            return [{ "action": "gallery", "title": qsTrId("gallery"), "symbol": "photo.on.rectangle" }]
                .concat(camera ? [{ "action": "camera", "title": qsTrId("camera"), "symbol": "camera" }] : [])
                .concat([{ "action": "file", "title": qsTrId("file"), "symbol": "doc" }])
        }
        onTriggered: (action) => root.viewModel.attach(action)
    } }
    Component { id: sendMenuComponent; BreloMenu {
        objectName: "sendMenu"
        entries: L10n.language.length >= 0
                 ? [{ "action": "silent", "title": qsTrId("send_without_sound"), "symbol": "bell.slash" },
                    { "action": "later", "title": qsTrId("send_later"), "symbol": "clock" }]
                 : []
        onTriggered: (action) => action === "silent" ? root.viewModel.sendMessage(true) : root.viewModel.sendLater()
    } }
    Component { id: messageMenuComponent; MessageMenu {} }

    readonly property bool dialogShowing: (infoLoader.item !== null && (infoLoader.item as Dialog).visible)
                                          || (retryLoader.item !== null && (retryLoader.item as Dialog).visible)
    // A download alert never covers another of the screen's dialogs.
    Binding {
        target: root.viewModel.list
        property: "presenting"
        value: root.dialogShowing || (presentersLoader.item !== null && (presentersLoader.item as AttachmentPresenters).showing)
    }
    Loader {
        id: presentersLoader
        anchors.fill: parent
        active: false
        sourceComponent: AttachmentPresenters {
            // qmllint disable unqualified
            viewModel: root.viewModel
            accent: root.accent
            // qmllint enable unqualified
        }
        // Built in answer to a request: present it now.
        onLoaded: {
            const presenters = item as AttachmentPresenters
            presenters.sync()
            presenters.syncDownloadAlert()
        }
    }
    Connections {
        target: root.viewModel
        enabled: !presentersLoader.active
        function onPresentationsChanged() { presentersLoader.active = true }
    }
    Connections {
        target: root.viewModel.list
        enabled: !presentersLoader.active
        function onDownloadErrorChanged() { presentersLoader.active = true }
    }
    Connections {
        target: root.viewModel.attachments
        function onUnfocusRequested() { input.focus = false }
    }

    // The screen's information alert.
    Loader { id: infoLoader; anchors.fill: parent; active: false; sourceComponent: infoComponent }
    Connections {
        target: root.viewModel
        enabled: !infoLoader.active
        function onInfoMessageChanged() { if (root.viewModel.infoMessage.length > 0) infoLoader.active = true }
    }
    Component { id: infoComponent; Dialog {
        objectName: "infoAlert"
        anchors.centerIn: parent
        modal: true
        // The buttons' own focus frame, in the theme's accent.
        palette.highlight: ThemeManager.accent
        // qmllint disable unqualified
        visible: root.viewModel.infoMessage.length > 0
        title: root.viewModel.appName
        standardButtons: Dialog.Ok
        onClosed: root.viewModel.dismissInfo()
        Label {
            objectName: "infoAlertText"
            text: root.viewModel.infoMessage
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            width: Math.min(360, root.width - 80)
        }
        // qmllint enable unqualified
    } }

    // A failed send: retry or delete, in the system's own language.
    Loader { id: retryLoader; anchors.fill: parent; active: false; sourceComponent: retryComponent }
    Component { id: retryComponent; Dialog {
        id: retryDialog
        objectName: "retrySheet"
        property string clientId
        anchors.centerIn: parent
        modal: true
        palette.highlight: ThemeManager.accent
        // qmllint disable unqualified
        title: root.viewModel.list.retrySheetText("message_not_sent")
        footer: DialogButtonBox {
            Button {
                objectName: "retryButton"
                text: root.viewModel.list.retrySheetText("retry")
                onClicked: { root.viewModel.list.retry(retryDialog.clientId); retryDialog.close() }
            }
            Button {
                objectName: "retryDeleteButton"
                text: root.viewModel.list.retrySheetText("delete")
                onClicked: { root.viewModel.list.cancelSend(retryDialog.clientId); retryDialog.close() }
            }
            Button {
                text: root.viewModel.list.retrySheetText("cancel")
                onClicked: retryDialog.close()
            }
        }
        // qmllint enable unqualified
    } }
    Connections {
        target: root.viewModel.list
        function onRetrySheetRequested(clientId) {
            retryLoader.active = true
            retryLoader.item.clientId = clientId
            retryLoader.item.open()
        }
        function onExternalLinkRequested(url) { Qt.openUrlExternally(url) }
    }
}
