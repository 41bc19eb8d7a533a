import QtQuick
import QtQuick.Controls
import QtMultimedia
import Brelo.Conversation
import Brelo.Style

// The camera over the whole window: its picture, a shutter and a close
// button. A capture goes to the photo editor; closing delivers nothing.
Popup {
    id: capturePopup
    objectName: "cameraPicker"
    required property LiveChatViewModel viewModel
    parent: Overlay.overlay
    x: 0
    y: 0
    width: parent ? parent.width : 0
    height: parent ? parent.height : 0
    modal: true
    closePolicy: Popup.CloseOnEscape
    padding: 0
    onClosed: if (viewModel.showCamera) viewModel.showCamera = false
    background: Rectangle { color: "black" }

    CaptureSession {
        camera: Camera { active: capturePopup.visible }
        imageCapture: ImageCapture {
            id: capture
            onImageCaptured: (requestId, preview) => {
                capturePopup.viewModel.attachments.cameraCaptured(preview)
                capturePopup.close()
            }
        }
        videoOutput: output
    }

    // Parts of the content have ids, so it is built with the popup instead of
    // being deferred; the popup has no content of its own that deferring would
    // spare, which Qt 6.4's qmllint cannot tell.
    contentItem: Item { // qmllint disable deferred-property-id
        VideoOutput {
            id: output
            anchors.fill: parent
            fillMode: VideoOutput.PreserveAspectFit
        }
        AbstractButton {
            objectName: "cameraClose"
            Accessible.name: qsTrId("close")
            anchors.left: parent.left
            anchors.top: parent.top
            anchors.margins: BreloTheme.space10
            width: 40
            height: 40
            contentItem: Item { BreloIcon { anchors.centerIn: parent; symbol: "xmark"; size: 20; color: "white" } }
            background: Rectangle { radius: 20; color: Qt.rgba(0, 0, 0, 0.4) }
            onClicked: capturePopup.close()
            BreloFocusRing {}
        }
        AbstractButton {
            objectName: "cameraShutter"
            Accessible.name: qsTrId("camera_capture")
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.bottom: parent.bottom
            anchors.bottomMargin: BreloTheme.space14
            width: 72
            height: 72
            enabled: capture.readyForCapture
            background: Rectangle {
                radius: 36
                color: "white"
                border.width: 4
                border.color: Qt.rgba(0, 0, 0, 0.3)
                opacity: parent.enabled ? 1 : 0.5
            }
            onClicked: capture.capture()
            BreloFocusRing {}
        }
    }
}
