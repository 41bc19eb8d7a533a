import QtQuick
import QtQuick.Shapes
import QtQuick.Window
import Brelo.Calls
import Brelo.Media
import Brelo.Platform
import Brelo.Style

// The full-screen call: the peer's initials and name, the phase or the
// running clock, and the controls. Everything it shows comes from the call
// service; every control calls it.
Item {
    id: view
    objectName: "callView"

    readonly property int phase: CallService.phase
    readonly property bool ringingIn: phase === CallService.Incoming
    // A failed call stays on screen to say why; nothing is left to mute or route.
    readonly property bool failed: phase === CallService.Ended && CallService.callFailed
    readonly property color accent: ThemeManager.accent
    readonly property color background: ThemeManager.background
    readonly property color systemRed: Qt.rgba(1, 69 / 255, 58 / 255, 1)
    readonly property color systemGreen: BreloTheme.systemGreen

    // The tick date of the clock; re-read once a second while connected.
    property date now: new Date()

    // Interface texts, looked up again when the language changes.

    focus: true
    // Over the passcode lock the screen holds the keyboard as the lock does:
    // no shortcut reaches the locked screens beneath.
    Keys.onShortcutOverride: event => event.accepted = AppState.lockOverlayVisible
    Keys.onEscapePressed: event => {
        if (!ringingIn)
            CallService.isMinimized = true
        event.accepted = true
    }
    Component.onCompleted: {
        forceActiveFocus()
        askForAttention()
    }
    onRingingInChanged: askForAttention()

    // A call ringing in while the window is minimised or in the background.
    function askForAttention() {
        if (ringingIn && Window.window && !Window.window.active)
            Window.window.alert(0)
    }

    function statusText() {
        switch (phase) {
        case CallService.Outgoing: return qsTrId("call_calling")
        case CallService.Incoming: return qsTrId("call_incoming")
        case CallService.Connecting: return qsTrId("call_connecting")
        case CallService.Active:
            return CallService.hasConnectedAt ? CallText.clock(CallService.connectedAt, now) : qsTrId("call_connected")
        case CallService.Ended: return CallService.callFailed ? qsTrId("call_failed") : qsTrId("call_ended")
        }
        return ""
    }

    // What the call cannot do, under the status: a failure's reason, or the
    // audio devices that were not found.
    readonly property string noteText: {
        if (phase === CallService.Ended) {
            switch (CallService.failure) {
            case CallService.NotVerified: return qsTrId("call_not_verified")
            case CallService.NotSetUp: return qsTrId("call_not_set_up")
            }
            return ""
        }
        if (CallService.microphoneMissing && CallService.soundOutputMissing)
            return qsTrId("call_no_audio_devices")
        if (CallService.microphoneMissing)
            return qsTrId("call_no_microphone")
        if (CallService.soundOutputMissing)
            return qsTrId("call_no_sound_output")
        if (CallService.microphoneSilent)
            return qsTrId("call_microphone_silent")
        return ""
    }
    readonly property string noteSymbol: phase === CallService.Ended ? "exclamationmark.circle"
                                       : CallService.microphoneMissing || !CallService.soundOutputMissing
                                         ? "mic.slash.fill" : "speaker.slash.fill"

    Timer {
        interval: 1000
        repeat: true
        triggeredOnStart: true
        running: view.phase === CallService.Active && CallService.hasConnectedAt
        onTriggered: view.now = new Date()
    }

    // Swallows clicks so nothing under the screen reacts.
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        onWheel: wheel => wheel.accepted = true
    }

    Rectangle {
        anchors.fill: parent
        color: view.background
    }
    Rectangle {
        anchors.fill: parent
        gradient: Gradient {
            GradientStop { position: 0; color: Qt.rgba(view.accent.r, view.accent.g, view.accent.b, 0.55) }
            GradientStop { position: 0.58; color: view.background }
            GradientStop { position: 1; color: view.background }
        }
    }
    Shape {
        anchors.fill: parent
        ShapePath {
            strokeWidth: -1
            fillGradient: RadialGradient {
                centerX: view.width * 0.5
                centerY: view.height * 0.32
                centerRadius: 340
                focalX: centerX
                focalY: centerY
                focalRadius: 8
                GradientStop { position: 0; color: Qt.rgba(view.accent.r, view.accent.g, view.accent.b, 0.32) }
                GradientStop { position: 1; color: "transparent" }
            }
            startX: 0; startY: 0
            PathLine { x: view.width; y: 0 }
            PathLine { x: view.width; y: view.height }
            PathLine { x: 0; y: view.height }
            PathLine { x: 0; y: 0 }
        }
    }

    Column {
        id: main
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.verticalCenter: parent.verticalCenter
        anchors.verticalCenterOffset: -(controls.height + controls.anchors.bottomMargin) / 2 - 12
        width: parent.width - 56
        spacing: BreloTheme.space12

        Item {
            id: avatar
            objectName: "callAvatar"
            width: 132
            height: 132
            anchors.horizontalCenter: parent.horizontalCenter

            // The glow around the circle.
            Shape {
                anchors.centerIn: parent
                width: 132 + 60
                height: 132 + 60
                ShapePath {
                    strokeWidth: -1
                    fillGradient: RadialGradient {
                        centerX: 96; centerY: 96; centerRadius: 96
                        focalX: 96; focalY: 96; focalRadius: 50
                        GradientStop { position: 0; color: Qt.rgba(view.accent.r, view.accent.g, view.accent.b, 0.45) }
                        GradientStop { position: 1; color: "transparent" }
                    }
                    PathAngleArc { centerX: 96; centerY: 96; radiusX: 96; radiusY: 96; startAngle: 0; sweepAngle: 360 }
                }
            }
            Shape {
                anchors.fill: parent
                ShapePath {
                    strokeColor: Qt.rgba(1, 1, 1, 0.15)
                    strokeWidth: 1
                    fillGradient: LinearGradient {
                        x1: 0; y1: 0; x2: 132; y2: 132
                        GradientStop { position: 0; color: view.accent }
                        GradientStop { position: 1; color: Qt.rgba(view.accent.r, view.accent.g, view.accent.b, 0.7) }
                    }
                    PathAngleArc { centerX: 66; centerY: 66; radiusX: 65.5; radiusY: 65.5; startAngle: 0; sweepAngle: 360 }
                }
            }
            Text {
                objectName: "callInitials"
                anchors.centerIn: parent
                text: CallText.initials(CallService.peerName)
                textFormat: Text.PlainText
                color: "white"
                font.family: BreloTheme.uiFont
                font.pixelSize: BreloTheme.fontHero
                font.weight: Font.Medium
            }
            // The peer's picture over the initials, once it has loaded.
            CachedAsyncImage {
                objectName: "callAvatarPicture"
                anchors.fill: parent
                visible: CallService.peerAvatarUrl.length > 0
                url: visible ? CallService.peerAvatarUrl : ""
                fillMode: PaintedPicture.Fill
                radius: width / 2
            }
        }

        Text {
            objectName: "callPeerName"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: L10n.language.length >= 0 ? CallText.displayName(CallService.peerName) : ""
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: "white"
            font.family: BreloTheme.uiFont
            font.pixelSize: BreloTheme.fontDisplayLarge
            font.weight: Font.DemiBold
        }

        Text {
            objectName: "callStatus"
            width: parent.width
            height: 24
            horizontalAlignment: Text.AlignHCenter
            text: view.statusText()
            textFormat: Text.PlainText
            color: Qt.rgba(1, 1, 1, 0.8)
            font.family: BreloTheme.uiFont
            font.pixelSize: BreloTheme.fontTitle3
        }

        Rectangle {
            objectName: "callNote"
            anchors.horizontalCenter: parent.horizontalCenter
            visible: view.noteText.length > 0
            width: noteRow.implicitWidth + 28
            height: noteRow.implicitHeight + 14
            radius: height / 2
            color: Qt.rgba(0, 0, 0, 0.28)
            border.width: 1
            border.color: Qt.rgba(1, 1, 1, 0.14)
            Row {
                id: noteRow
                anchors.centerIn: parent
                spacing: BreloTheme.space4
                BreloIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    symbol: view.noteSymbol
                    size: 16
                    color: Qt.rgba(1, 0.84, 0.4, 1)
                }
                Text {
                    objectName: "callNoteText"
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.min(implicitWidth, main.width - 28 - 24)
                    text: view.noteText
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: "white"
                    font.family: BreloTheme.uiFont
                    font.pixelSize: BreloTheme.fontSubhead
                    font.weight: Font.Medium
                }
            }
        }
    }

    Item {
        id: controls
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 48
        anchors.horizontalCenter: parent.horizontalCenter
        width: view.ringingIn ? ringing.width : inCall.width
        height: 72

        Row {
            id: ringing
            objectName: "callRingingControls"
            visible: view.ringingIn
            anchors.centerIn: parent
            spacing: 80
            CallButton {
                objectName: "callDeclineButton"
                accessibleName: qsTrId("call_decline")
                anchors.verticalCenter: parent.verticalCenter
                symbol: "phone.down.fill"
                tint: view.systemRed
                circle: Qt.rgba(1, 1, 1, 0.15)
                size: 68
                onClicked: CallService.performEnd(true)
            }
            CallButton {
                objectName: "callAcceptButton"
                accessibleName: qsTrId("call_answer")
                anchors.verticalCenter: parent.verticalCenter
                symbol: "phone.fill"
                tint: view.systemGreen
                circle: Qt.rgba(1, 1, 1, 0.15)
                size: 68
                onClicked: {
                    if (CallService.phase === CallService.Incoming)
                        CallService.performAccept()
                }
            }
        }

        Row {
            id: inCall
            objectName: "callControls"
            visible: !view.ringingIn
            anchors.centerIn: parent
            spacing: 36
            CallButton {
                objectName: "callMuteButton"
                visible: !view.failed
                accessibleName: qsTrId(CallService.isMuted ? "call_unmute" : "call_mute")
                anchors.verticalCenter: parent.verticalCenter
                symbol: CallService.isMuted ? "mic.slash.fill" : "mic.fill"
                tint: CallService.isMuted ? "white" : Qt.rgba(1, 1, 1, 0.85)
                circle: CallService.isMuted ? Qt.rgba(1, 1, 1, 0.25) : Qt.rgba(1, 1, 1, 0.12)
                size: 64
                onClicked: CallService.toggleMute()
            }
            CallButton {
                objectName: "callHangUpButton"
                accessibleName: qsTrId("call_end")
                anchors.verticalCenter: parent.verticalCenter
                symbol: "phone.down.fill"
                tint: "white"
                circle: view.systemRed
                size: 72
                onClicked: CallService.performEnd(true)
            }
            CallButton {
                objectName: "callSpeakerButton"
                visible: !view.failed
                accessibleName: qsTrId("call_speaker")
                Accessible.checkable: true
                Accessible.checked: CallService.isSpeaker
                anchors.verticalCenter: parent.verticalCenter
                symbol: CallService.isSpeaker ? "speaker.wave.3.fill" : "speaker.fill"
                tint: Qt.rgba(1, 1, 1, 0.85)
                circle: CallService.isSpeaker ? Qt.rgba(1, 1, 1, 0.25) : Qt.rgba(1, 1, 1, 0.12)
                size: 64
                onClicked: CallService.toggleSpeaker()
            }
        }
    }

    CallButton {
        objectName: "callMinimizeButton"
        accessibleName: qsTrId("call_minimize")
        visible: !view.ringingIn
        x: 20
        y: 8
        symbol: "chevron.down"
        tint: "white"
        circle: Qt.rgba(1, 1, 1, 0.12)
        size: 44
        onClicked: CallService.isMinimized = true
    }
}
