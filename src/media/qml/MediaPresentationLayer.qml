import QtQuick
import Brelo.Core

// The root scene's layer for full-screen media over the tabs: the photo
// editor and, above it, the picture viewer, as MediaPresenter opens them.
// A new editor presentation starts from a fresh screen.
Item {
    id: layer
    visible: editorLoader.active || viewerLoader.active

    Loader {
        id: editorLoader
        objectName: "photoEditorLoader"
        anchors.fill: parent
        active: false
        sourceComponent: PhotoEditorView {
            model: MediaPresenter.editor
        }
    }
    Connections {
        target: MediaPresenter
        function onEditorChanged() {
            editorLoader.active = false
            editorLoader.active = MediaPresenter.editor !== null
        }
    }
    Component.onCompleted: editorLoader.active = MediaPresenter.editor !== null

    Loader {
        id: viewerLoader
        objectName: "imageViewerLoader"
        anchors.fill: parent
        active: MediaPresenter.viewerVisible
        sourceComponent: ImageViewer {
            image: MediaPresenter.viewerImage
            onClosed: MediaPresenter.dismissImage()
        }
    }
}
