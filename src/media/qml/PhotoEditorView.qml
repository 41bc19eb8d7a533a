pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Brelo.Media
import Brelo.Style

// The photo editor over the whole window: close, rotate and crop on top; the
// picture with the drawing canvas (or the crop frame) in the middle; the pen
// palette with the eraser, the caption and the send button below. Keys:
// Ctrl+Z / Ctrl+Shift+Z undo and redo strokes, Ctrl+Enter sends, Escape
// closes. Every decision is PhotoEditorModel's.
FocusScope {
    id: editor
    property PhotoEditorModel model
    readonly property bool cropping: model && model.mode === PhotoEditorModel.Crop


    focus: true
    Component.onCompleted: editor.forceActiveFocus()

    // Qt 6.4's qmllint does not resolve the StandardKey enumeration QtQuick exports.
    Shortcut { sequences: [StandardKey.Undo]; enabled: !!editor.model; onActivated: editor.model.strokes.undo() } // qmllint disable unqualified
    Shortcut { sequences: ["Ctrl+Shift+Z"]; enabled: !!editor.model; onActivated: editor.model.strokes.redo() }
    Shortcut { sequences: ["Ctrl+Return", "Ctrl+Enter"]; enabled: !!editor.model; onActivated: editor.model.send() }
    Shortcut { sequences: ["Escape"]; enabled: !!editor.model; onActivated: editor.model.cancel() }

    Rectangle {
        anchors.fill: parent
        color: "black"
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // Top bar.
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: BreloTheme.space9
            Layout.rightMargin: BreloTheme.space9
            Layout.topMargin: BreloTheme.space6
            Layout.bottomMargin: BreloTheme.space6
            spacing: BreloTheme.space9
            MediaIconButton {
                objectName: "photoEditorClose"
                accessibleName: qsTrId("close")
                symbol: "xmark"
                size: 18
                onClicked: editor.model.cancel()
            }
            Item { Layout.fillWidth: true }
            MediaIconButton {
                objectName: "photoEditorRotate"
                accessibleName: qsTrId("photo_rotate")
                symbol: "rotate.left"
                size: 18
                onClicked: editor.model.rotate()
            }
            MediaIconButton {
                objectName: "photoEditorCrop"
                accessibleName: qsTrId("photo_crop")
                symbol: "crop"
                size: 18
                color: editor.cropping ? ThemeManager.accent : "white"
                onClicked: editor.model.toggleCropMode()
            }
        }

        // Editing area.
        Item {
            id: area
            objectName: "photoEditorArea"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            onWidthChanged: syncSize()
            onHeightChanged: syncSize()
            Component.onCompleted: syncSize()
            function syncSize() {
                if (editor.model)
                    editor.model.containerSize = Qt.size(width, height)
            }
            readonly property rect display: editor.model ? editor.model.displayRect : Qt.rect(0, 0, 0, 0)

            PictureItem {
                objectName: "photoEditorPicture"
                x: area.display.x
                y: area.display.y
                width: area.display.width
                height: area.display.height
                fillMode: PaintedPicture.Stretch
                // A QImage: Qt 6.4 has no QML declaration for it, so its type check is off.
                image: editor.model ? editor.model.workingImage : undefined // qmllint disable type
            }
            DrawingCanvas {
                objectName: "photoEditorCanvas"
                x: area.display.x
                y: area.display.y
                width: area.display.width
                height: area.display.height
                strokes: editor.model ? editor.model.strokes : null
                color: editor.model ? editor.model.penColor : "red"
                eraser: editor.model ? editor.model.isEraser : false
                enabled: !editor.cropping
            }
            CropOverlay {
                objectName: "photoEditorCropOverlay"
                anchors.fill: parent
                visible: editor.cropping
                enabled: editor.cropping
                rect: editor.model ? editor.model.cropRect : Qt.rect(0, 0, 0, 0)
                bounds: area.display
                handle: 22
                minSize: 60
                onRectEdited: (r) => editor.model.cropRect = r
            }
        }

        // Bottom bar.
        ColumnLayout {
            Layout.fillWidth: true
            Layout.leftMargin: BreloTheme.space8
            Layout.rightMargin: BreloTheme.space8
            Layout.topMargin: BreloTheme.space5
            Layout.bottomMargin: BreloTheme.space4
            spacing: BreloTheme.space6

            RowLayout {
                visible: !editor.cropping
                spacing: BreloTheme.space7
                Repeater {
                    model: editor.model ? editor.model.palette : []
                    delegate: Rectangle {
                        required property color modelData
                        required property int index
                        readonly property bool selected: editor.model && !editor.model.isEraser
                                                         && Qt.colorEqual(editor.model.penColor, modelData)
                        objectName: "photoEditorColor" + index
                        Layout.preferredWidth: 26
                        Layout.preferredHeight: 26
                        radius: 13
                        color: modelData
                        border.color: "white"
                        border.width: selected ? 3 : 1
                        MouseArea {
                            anchors.fill: parent
                            cursorShape: Qt.PointingHandCursor
                            onClicked: editor.model.selectColor(parent.modelData)
                        }
                    }
                }
                MediaIconButton {
                    objectName: "photoEditorEraser"
                    accessibleName: qsTrId("photo_eraser")
                    symbol: "eraser"
                    size: 18
                    color: editor.model && editor.model.isEraser ? ThemeManager.accent : "white"
                    onClicked: editor.model.toggleEraser()
                }
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: BreloTheme.space5
                Rectangle {
                    Layout.fillWidth: true
                    Layout.preferredHeight: Math.min(caption.contentHeight, caption.lineHeight * 4) + 20
                    radius: 20
                    color: Qt.rgba(1, 1, 1, 0.12)
                    Flickable {
                        id: captionFlick
                        anchors.fill: parent
                        anchors.leftMargin: BreloTheme.space7
                        anchors.rightMargin: BreloTheme.space7
                        anchors.topMargin: BreloTheme.space5
                        anchors.bottomMargin: BreloTheme.space5
                        contentHeight: caption.contentHeight
                        clip: true
                        boundsBehavior: Flickable.StopAtBounds
                        TextEdit {
                            id: caption
                            objectName: "photoEditorCaption"
                            readonly property real lineHeight: fontMetrics.lineSpacing
                            width: captionFlick.width
                            wrapMode: TextEdit.Wrap
                            textFormat: TextEdit.PlainText
                            color: "white"
                            selectionColor: ThemeManager.accent
                            font.family: BreloTheme.uiFont
                            font.pixelSize: BreloTheme.fontCallout
                            text: editor.model ? editor.model.caption : ""
                            onTextChanged: if (editor.model && editor.model.caption !== text) editor.model.caption = text
                            onCursorRectangleChanged: {
                                if (cursorRectangle.y < captionFlick.contentY)
                                    captionFlick.contentY = cursorRectangle.y
                                else if (cursorRectangle.y + cursorRectangle.height > captionFlick.contentY + captionFlick.height)
                                    captionFlick.contentY = cursorRectangle.y + cursorRectangle.height - captionFlick.height
                            }
                            FontMetrics { id: fontMetrics; font: caption.font }
                            Text {
                                anchors.fill: parent
                                visible: caption.length === 0 && !caption.preeditText
                                text: qsTrId("photo_caption_placeholder")
                                textFormat: Text.PlainText
                                color: Qt.rgba(1, 1, 1, 0.45)
                                font: caption.font
                                elide: Text.ElideRight
                            }
                        }
                    }
                }
                MediaIconButton {
                    objectName: "photoEditorSend"
                    Layout.alignment: Qt.AlignBottom
                    symbol: "arrow.up.circle.fill"
                    size: 34
                    color: ThemeManager.accent
                    accessibleName: qsTrId("send")
                    onClicked: editor.model.send()
                }
            }
        }
    }
}
