import QtQuick
import Brelo.Media

// The root scene's layer for full-screen media over the tabs: the photo
// editor and, above it, the picture viewer, as MediaPresenter opens them.
// A new editor presentation starts from a fresh screen. The screens are
// loaded by their addresses, so they are compiled when first presented
// rather than at start.
Item {
    id: layer
    visible: editorLoader.item !== null || viewerLoader.item !== null

    function presentEditor() {
        editorLoader.source = ""
        if (MediaPresenter.editor !== null)
            editorLoader.setSource("PhotoEditorView.qml", { model: MediaPresenter.editor })
    }
    function presentViewer() {
        viewerLoader.source = ""
        if (MediaPresenter.viewerVisible)
            // A QImage: Qt 6.4 has no QML declaration for it, so its type check is off.
            viewerLoader.setSource("ImageViewer.qml", { image: MediaPresenter.viewerImage }) // qmllint disable type
    }

    Loader {
        id: editorLoader
        objectName: "photoEditorLoader"
        anchors.fill: parent
    }
    Connections {
        target: MediaPresenter
        function onEditorChanged() { layer.presentEditor() }
        function onViewerChanged() {
            // A new picture while one is shown goes through the binding below.
            if (MediaPresenter.viewerVisible !== (viewerLoader.item !== null))
                layer.presentViewer()
        }
    }
    Component.onCompleted: {
        presentEditor()
        presentViewer()
    }

    Loader {
        id: viewerLoader
        objectName: "imageViewerLoader"
        anchors.fill: parent
    }
    Binding {
        target: viewerLoader.item
        property: "image"
        // A QImage: Qt 6.4 has no QML declaration for it, so its type check is off.
        value: MediaPresenter.viewerImage // qmllint disable type
        when: viewerLoader.item !== null
    }
    Connections {
        target: viewerLoader.item
        function onClosed() { MediaPresenter.dismissImage() }
    }
}
