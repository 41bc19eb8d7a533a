import QtQuick
import Brelo.Calls
import Brelo
import Brelo.Session
import Brelo.Style
import Brelo.Media

// What the window shows: the theme background while the stored session is
// checked (or, signed in, while it is not known yet whether the passcode lock
// is on), the sign-in screen while nobody is signed in (over the particle
// backdrop at its user-name step), what to do about a keyring that stays
// locked while the saved account's session is in it, the main tabs otherwise. Above that, from
// bottom to top: the lock overlay, the call screen and the minimised call bar.
Item {
    id: scene

    Rectangle {
        anchors.fill: parent
        color: ThemeManager.background
    }

    // Screens the first frame does not show are prepared after it, and the
    // application starts what waited for the window to come on screen.
    Connections {
        property bool drawn: false
        target: scene.Window.window
        enabled: !drawn
        function onFrameSwapped() {
            drawn = true
            Screens.firstFrameDrawn = true
            BreloApp.windowShown()
        }
    }

    // While the stored session is checked: the background and a quiet
    // indicator, from the first frame.
    BusyDots {
        objectName: "restoringIndicator"
        anchors.centerIn: parent
        running: BreloApp.rootContent === BreloApp.Restoring || BreloApp.lockPending
        visible: running
    }

    // Each screen is loaded by its address when it is shown, so a start
    // compiles only the screens of its first frame.
    Loader {
        id: content
        objectName: "rootContent"
        anchors.fill: parent
        // Room for the minimised call bar and the connecting banner above the tabs.
        anchors.topMargin: minimizedCall.strip + (connecting.visible ? connecting.height + 2 * connecting.gap : 0)
        // Nothing of the screens shows in that room: a list that keeps rows
        // above its top (the conversation's) would draw them there.
        clip: anchors.topMargin > 0
        source: {
            // Nothing of the account before it is known whether a lock comes.
            if (BreloApp.lockPending)
                return ""
            switch (BreloApp.rootContent) {
            case BreloApp.MainTabs: return "MainTabView.qml"
            case BreloApp.UsernameStep: return "UsernameStepScene.qml"
            case BreloApp.KeyringLocked: return "KeyringLockedScene.qml"
            case BreloApp.SignIn: return "SignInScene.qml"
            }
            return ""  // restoring: the background alone
        }
    }

    // Full-screen media over the tabs (the picture viewer and the photo
    // editor), below the lock and call layers.
    MediaPresentationLayer {
        objectName: "mediaPresentationLayer"
        anchors.fill: parent
        z: 0.5
    }

    // The account is on screen but its session has not been confirmed yet (no
    // network, service busy): said at the top until the service answers, on
    // a strip of its own that moves the tabs down, so it hides nothing.
    Rectangle {
        id: connecting
        objectName: "connectingBanner"
        readonly property real gap: 6
        visible: BreloApp.rootContent === BreloApp.MainTabs && !BreloApp.lockPending && AuthService.isConnecting
        z: 2
        anchors.top: parent.top
        anchors.topMargin: gap + minimizedCall.strip  // below the minimised call bar's strip
        anchors.horizontalCenter: parent.horizontalCenter
        width: connectingRow.implicitWidth + 28
        height: 32
        radius: height / 2
        color: Qt.rgba(0.12, 0.12, 0.13, 0.94)
        border.width: 1
        border.color: BreloTheme.borderHover
        Row {
            id: connectingRow
            anchors.centerIn: parent
            spacing: BreloTheme.space4
            BusyDots {
                anchors.verticalCenter: parent.verticalCenter
                size: 14
                running: connecting.visible
            }
            Text {
                objectName: "connectingText"
                anchors.verticalCenter: parent.verticalCenter
                // Laid out only while the banner shows.
                text: connecting.visible ? qsTrId("connecting") : ""
                textFormat: Text.PlainText
                font.family: BreloTheme.uiFont
                font.pixelSize: BreloTheme.fontFootnote
                font.weight: Font.Medium
                color: BreloTheme.text
            }
        }
    }

    // Overlay layers; their screens come with the passcode lock and calls.
    Item {
        id: lockLayer
        objectName: "lockOverlayLayer"
        anchors.fill: parent
        // Shown at once, in the very frame that first shows what it covers
        // (a lock found on reading the passcode's item comes with the
        // tabs); faded out on unlock.
        opacity: 0
        visible: opacity > 0
        enabled: BreloApp.lockOverlayVisible
        z: 1
        states: State {
            when: BreloApp.lockOverlayVisible
            PropertyChanges { lockLayer.opacity: 1 }
        }
        transitions: Transition {
            to: ""
            NumberAnimation { property: "opacity"; duration: 250; easing.type: Easing.OutCubic }
        }
        // Sheets, menus and dialogs live in the window's overlay above every
        // item: the lock closes them and keeps the overlay out of sight.
        LockCurtain { engaged: BreloApp.lockOverlayVisible; focusTarget: lockLoader.item as Item }
        Loader {
            id: lockLoader
            anchors.fill: parent
            active: lockLayer.visible
            focus: true
            source: "qrc:/Brelo/Settings/LockView.qml"
            // The lock screen is loaded by its address, so its type is not
            // known here: its `spent` is looked up at run time.
            readonly property var lock: item
        }
        Connections {
            target: lockLoader.item
            function onUnlock() { BreloApp.unlock() }
        }
        // Locked again while the last lock still fades out: that keypad has
        // done its work and takes no more digits, so a fresh one comes.
        Connections {
            target: BreloApp
            function onLockedChanged() {
                if (BreloApp.lockOverlayVisible && lockLoader.lock && lockLoader.lock.spent) {
                    lockLoader.active = false
                    lockLoader.active = Qt.binding(() => lockLayer.visible)
                }
            }
        }
    }
    Item {
        id: callLayer
        objectName: "callOverlayLayer"
        anchors.fill: parent
        z: 100
        CallOverlay { anchors.fill: parent }
    }
    Item {
        id: minimizedCallLayer
        objectName: "minimizedCallBarLayer"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        z: 101
        MinimizedCallOverlay {
            id: minimizedCall
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
        }
    }
}
