pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Brelo.Settings
import Brelo.Style

// Accent and background colours (presets or custom), message text size and
// bubble corners, with a preview conversation on top.
Item {
    id: root
    property string title: qsTrId("appearance")
    property alias theme: vm.theme
    readonly property alias model: vm


    AppearanceViewModel { id: vm; theme: ThemeManager }

    Rectangle {
        anchors.fill: parent
        color: ThemeManager.background
    }

    Flickable {
        id: flick
        anchors.fill: parent
        contentWidth: width
        contentHeight: page.implicitHeight + 40
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        Column {
            id: page
            // Wide windows: the content keeps to 640 px, centred.
            width: Math.min(flick.width, 640)
            x: (flick.width - width) / 2

            // ---- preview ----
            Item { width: 1; height: 8 }
            Rectangle {
                id: preview
                objectName: "appearancePreview"
                x: 16
                width: parent.width - 32
                height: previewColumn.implicitHeight + 28
                radius: 16
                color: ThemeManager.background
                border.width: 1
                border.color: Qt.rgba(1, 1, 1, 0.06)
                Column {
                    id: previewColumn
                    x: 14
                    y: 14
                    width: parent.width - 28
                    spacing: BreloTheme.space3
                    Row {
                        spacing: BreloTheme.space4
                        PreviewAvatar { anchors.bottom: parent.bottom }
                        Rectangle {
                            width: Math.min(inColumn.implicitWidth + 24, previewColumn.width - 96)
                            height: inColumn.implicitHeight + 16
                            radius: vm.bubbleCorners
                            color: Qt.rgba(1, 1, 1, 0.08)
                            Column {
                                id: inColumn
                                x: 12
                                y: 8
                                width: parent.width - 24
                                spacing: BreloTheme.space1
                                Text {
                                    text: "Alex"
                                    textFormat: Text.PlainText
                                    font.family: BreloTheme.uiFont
                                    font.pixelSize: BreloTheme.fontCaption2
                                    font.weight: Font.Medium
                                    color: ThemeManager.accent
                                }
                                Text {
                                    objectName: "previewIncoming"
                                    width: Math.min(implicitWidth, previewColumn.width - 120)
                                    text: qsTrId("preview_msg_in")
                                    textFormat: Text.PlainText
                                    wrapMode: Text.Wrap
                                    font.family: BreloTheme.uiFont
                                    font.pixelSize: vm.fontSize - 1
                                    color: Qt.rgba(1, 1, 1, 0.9)
                                }
                            }
                        }
                    }
                    Item {
                        width: parent.width
                        height: outBubble.height
                        Rectangle {
                            id: outBubble
                            objectName: "previewOutgoing"
                            anchors.right: parent.right
                            width: Math.min(outRow.implicitWidth + 24, previewColumn.width - 60)
                            height: outRow.implicitHeight + 16
                            radius: vm.bubbleCorners
                            color: ThemeManager.accent
                            Row {
                                id: outRow
                                x: 12
                                y: 8
                                spacing: BreloTheme.space2
                                Text {
                                    width: Math.min(implicitWidth, previewColumn.width - 120)
                                    text: qsTrId("preview_msg_out")
                                    textFormat: Text.PlainText
                                    wrapMode: Text.Wrap
                                    font.family: BreloTheme.uiFont
                                    font.pixelSize: vm.fontSize - 1
                                    color: "white"
                                }
                                Text {
                                    anchors.bottom: parent.bottom
                                    text: "12:30"
                                    textFormat: Text.PlainText
                                    font.family: BreloTheme.monoFont
                                    font.pixelSize: BreloTheme.fontMicro
                                    color: Qt.rgba(1, 1, 1, 0.5)
                                }
                            }
                        }
                    }
                    Row {
                        spacing: BreloTheme.space4
                        PreviewAvatar { anchors.bottom: parent.bottom }
                        Rectangle {
                            width: emoji.implicitWidth + 20
                            height: emoji.implicitHeight + 8
                            radius: vm.bubbleCorners
                            color: Qt.rgba(1, 1, 1, 0.08)
                            Text {
                                id: emoji
                                anchors.centerIn: parent
                                text: "\u{1F44D}"
                                textFormat: Text.PlainText
                                font.family: "Noto Color Emoji"
                                font.pixelSize: BreloTheme.fontTitle
                            }
                        }
                    }
                }
            }
            Item { width: 1; height: 24 }

            // ---- accent ----
            SectionHeader { text: qsTrId("accent_color") }
            Column {
                width: parent.width
                spacing: BreloTheme.space6
                PresetRow {
                    objectName: "accentPresets"
                    presets: ThemeManager.accentPresetList
                    current: ThemeManager.accentPreset
                    customSwatch: ThemeManager.accentPreset === "custom" ? ThemeManager.accent : Qt.rgba(1, 1, 1, 0.1)
                    customIcon: "paintbrush.fill"
                    onPresetChosen: (id) => vm.chooseAccentPreset(id)
                    onCustomTapped: vm.toggleCustomAccent()
                }
                Item {
                    id: accentPickerBox
                    x: 20
                    width: parent.width - 40
                    height: vm.showAccentPicker ? accentPicker.implicitHeight : 0
                    visible: height > 0
                    clip: true
                    Behavior on height { NumberAnimation { duration: 200; easing.type: Easing.OutCubic } }
                    ColorSpectrumPicker {
                        id: accentPicker
                        objectName: "accentPicker"
                        opacity: vm.showAccentPicker ? 1 : 0
                        scale: vm.showAccentPicker ? 1 : 0.95
                        Behavior on opacity { NumberAnimation { duration: 200 } }
                        Behavior on scale { NumberAnimation { duration: 200 } }
                        squareSize: 220
                        label: ""
                        hue: ThemeManager.accentHue
                        saturation: ThemeManager.accentSaturation
                        brightness: ThemeManager.accentBrightness
                        onHueEdited: (v) => vm.setCustomAccentHue(v)
                        onSaturationEdited: (v) => vm.setCustomAccentSaturation(v)
                        onBrightnessEdited: (v) => vm.setCustomAccentBrightness(v)
                    }
                }
            }
            Item { width: 1; height: 20 }

            // ---- background ----
            SectionHeader { text: qsTrId("app_color") }
            Column {
                width: parent.width
                spacing: BreloTheme.space6
                PresetRow {
                    objectName: "bgPresets"
                    presets: ThemeManager.bgPresetList
                    current: ThemeManager.bgPreset
                    customSwatch: ThemeManager.bgPreset === "custom" ? ThemeManager.background : Qt.rgba(1, 1, 1, 0.1)
                    customIcon: "slider.horizontal.3"
                    onPresetChosen: (id) => vm.chooseBgPreset(id)
                    onCustomTapped: vm.toggleCustomBg()
                }
                Item {
                    x: 20
                    width: parent.width - 40
                    height: vm.showBgPicker ? bgColumn.implicitHeight : 0
                    visible: height > 0
                    clip: true
                    Behavior on height { NumberAnimation { duration: 200; easing.type: Easing.OutCubic } }
                    Column {
                        id: bgColumn
                        width: parent.width
                        spacing: BreloTheme.space5
                        opacity: vm.showBgPicker ? 1 : 0
                        Behavior on opacity { NumberAnimation { duration: 200 } }
                        Item {
                            id: bgHueBar
                            objectName: "bgHueBar"
                            Accessible.role: Accessible.Slider
                            Accessible.name: qsTrId("choose_app_tint")
                            // The bar spans the content column less its two 20 px margins.
                            readonly property real screenWidth: page.width
                            width: screenWidth - 40
                            height: 32
                            Rectangle {
                                anchors.fill: parent
                                radius: 16
                                border.width: 1
                                border.color: Qt.rgba(1, 1, 1, 0.08)
                                gradient: Gradient {
                                    orientation: Gradient.Horizontal
                                    GradientStop { position: 0.0; color: ColorSpectrum.color(0.0, 0.35, 0.1) }
                                    GradientStop { position: 0.1; color: ColorSpectrum.color(0.1, 0.35, 0.1) }
                                    GradientStop { position: 0.2; color: ColorSpectrum.color(0.2, 0.35, 0.1) }
                                    GradientStop { position: 0.3; color: ColorSpectrum.color(0.3, 0.35, 0.1) }
                                    GradientStop { position: 0.4; color: ColorSpectrum.color(0.4, 0.35, 0.1) }
                                    GradientStop { position: 0.5; color: ColorSpectrum.color(0.5, 0.35, 0.1) }
                                    GradientStop { position: 0.6; color: ColorSpectrum.color(0.6, 0.35, 0.1) }
                                    GradientStop { position: 0.7; color: ColorSpectrum.color(0.7, 0.35, 0.1) }
                                    GradientStop { position: 0.8; color: ColorSpectrum.color(0.8, 0.35, 0.1) }
                                    GradientStop { position: 0.9; color: ColorSpectrum.color(0.9, 0.35, 0.1) }
                                    GradientStop { position: 1.0; color: ColorSpectrum.color(1.0, 0.35, 0.1) }
                                }
                            }
                            Rectangle {
                                objectName: "bgHueThumb"
                                width: 28
                                height: 28
                                radius: 14
                                y: 2
                                x: vm.bgThumbOffset(ThemeManager.appHue, bgHueBar.screenWidth)
                                color: ThemeManager.background
                                border.width: 2
                                border.color: Qt.rgba(1, 1, 1, 0.5)
                            }
                            MouseArea {
                                anchors.fill: parent
                                preventStealing: true
                                onPressed: (mouse) => vm.dragBgHue(mouse.x, bgHueBar.screenWidth)
                                onPositionChanged: (mouse) => vm.dragBgHue(mouse.x, bgHueBar.screenWidth)
                            }
                        }
                        Text {
                            text: qsTrId("choose_app_tint")
                            textFormat: Text.PlainText
                            font.family: BreloTheme.uiFont
                            font.pixelSize: BreloTheme.fontCaption2
                            color: BreloTheme.textSecondary
                        }
                    }
                }
            }
            Item { width: 1; height: 20 }

            // ---- sizes ----
            SectionHeader { text: qsTrId("text_size") }
            RowLayout {
                x: 20
                width: parent.width - 40
                spacing: BreloTheme.space6
                Text {
                    text: "A"
                    textFormat: Text.PlainText
                    font.family: BreloTheme.uiFont
                    font.pixelSize: BreloTheme.fontFootnote
                    color: BreloTheme.textSecondary
                }
                StepSlider {
                    objectName: "fontSizeSlider"
                    Accessible.name: qsTrId("text_size")
                    Layout.fillWidth: true
                    from: 13
                    to: 22
                    stepSize: 1
                    value: vm.fontSize
                    onMoved: vm.fontSize = value
                }
                Text {
                    text: "A"
                    textFormat: Text.PlainText
                    font.family: BreloTheme.uiFont
                    font.pixelSize: BreloTheme.fontTitle
                    font.weight: Font.Medium
                    color: BreloTheme.text
                }
            }
            Item { width: 1; height: 20 }
            SectionHeader { text: qsTrId("message_bubbles") }
            RowLayout {
                x: 20
                width: parent.width - 40
                spacing: BreloTheme.space6
                Rectangle { width: 14; height: 14; radius: 2; color: BreloTheme.textSecondary }
                StepSlider {
                    objectName: "bubbleSlider"
                    Accessible.name: qsTrId("message_bubbles")
                    Layout.fillWidth: true
                    from: 4
                    to: 24
                    stepSize: 2
                    value: vm.bubbleCorners
                    onMoved: vm.bubbleCorners = value
                }
                Rectangle { width: 14; height: 14; radius: 7; color: BreloTheme.text }
            }
        }
    }

    component SectionHeader: Text {
        x: 20
        width: (parent ? parent.width : 0) - 40
        height: implicitHeight + 10
        textFormat: Text.PlainText
        font.family: BreloTheme.uiFont
        font.pixelSize: BreloTheme.fontFootnote
        font.weight: Font.Medium
        color: BreloTheme.textSecondary
    }

    component PreviewAvatar: Rectangle {
        width: 28
        height: 28
        radius: 14
        color: Qt.rgba(ThemeManager.accent.r, ThemeManager.accent.g, ThemeManager.accent.b, 0.3)
        Text {
            anchors.centerIn: parent
            text: "A"
            textFormat: Text.PlainText
            font.family: BreloTheme.uiFont
            font.pixelSize: BreloTheme.fontCaption
            font.weight: Font.DemiBold
            color: ThemeManager.accent
        }
    }

    // A slider that moves in whole steps, by drag from the press or by arrow keys.
    component StepSlider: T.Slider {
        id: slider
        snapMode: T.Slider.SnapAlways
        focusPolicy: Qt.StrongFocus
        implicitHeight: 28
        implicitWidth: 200
        background: Rectangle {
            x: slider.leftPadding
            y: slider.topPadding + slider.availableHeight / 2 - height / 2
            width: slider.availableWidth
            height: 4
            radius: 2
            color: Qt.rgba(1, 1, 1, 0.12)
            Rectangle {
                width: slider.visualPosition * parent.width
                height: parent.height
                radius: 2
                color: ThemeManager.accent
            }
        }
        handle: Rectangle {
            x: slider.leftPadding + slider.visualPosition * (slider.availableWidth - width)
            y: slider.topPadding + slider.availableHeight / 2 - height / 2
            width: 22
            height: 22
            radius: 11
            color: "white"
            BreloFocusRing { target: slider }
        }
        HoverHandler { cursorShape: Qt.PointingHandCursor }
    }

    component PresetRow: Flickable {
        id: presetRow
        property var presets: []
        property string current
        property color customSwatch
        property string customIcon
        signal presetChosen(string id)
        signal customTapped()
        width: parent ? parent.width : 0
        height: 80
        contentWidth: presetItems.implicitWidth + 40
        flickableDirection: Flickable.HorizontalFlick
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        Row {
            id: presetItems
            x: 20
            y: 4
            spacing: BreloTheme.space8
            Repeater {
                model: presetRow.presets
                PresetCircle {
                    required property var modelData
                    objectName: "preset_" + modelData.id
                    swatch: modelData.color
                    marked: presetRow.current === modelData.id
                    label: qsTrId("color_" + modelData.id)
                    onClicked: presetRow.presetChosen(modelData.id)
                }
            }
            PresetCircle {
                objectName: "preset_custom"
                swatch: presetRow.customSwatch
                marked: presetRow.current === "custom"
                label: qsTrId("custom_color")
                symbol: presetRow.customIcon
                onClicked: presetRow.customTapped()
            }
        }
    }

    component PresetCircle: T.AbstractButton {
        id: circle
        property color swatch
        property bool marked
        property string label
        property string symbol
        Accessible.role: Accessible.RadioButton
        Accessible.name: label
        Accessible.checkable: true
        Accessible.checked: marked
        width: 52
        height: 70
        HoverHandler { cursorShape: Qt.PointingHandCursor }
        contentItem: Column {
            spacing: BreloTheme.space3
            Item {
                width: 52
                height: 44
                Rectangle {
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 44
                    height: 44
                    radius: 22
                    color: circle.swatch
                    border.width: 1
                    border.color: Qt.rgba(1, 1, 1, 0.25)
                    BreloFocusRing { target: circle }
                }
                BreloIcon {
                    anchors.centerIn: parent
                    visible: circle.symbol.length > 0 && !circle.marked
                    symbol: circle.symbol
                    size: 14
                    color: Qt.rgba(1, 1, 1, 0.7)
                }
                Rectangle {
                    anchors.horizontalCenter: parent.horizontalCenter
                    visible: circle.marked
                    width: 44
                    height: 44
                    radius: 22
                    color: "transparent"
                    border.width: 2.5
                    border.color: "white"
                    BreloIcon {
                        anchors.centerIn: parent
                        symbol: "checkmark"
                        size: 14
                        color: "white"
                    }
                }
            }
            Text {
                width: 52
                horizontalAlignment: Text.AlignHCenter
                text: circle.label
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font.family: BreloTheme.uiFont
                font.pixelSize: BreloTheme.fontCaption2
                font.weight: circle.marked ? Font.Medium : Font.Normal
                color: circle.marked ? BreloTheme.text : BreloTheme.textSecondary
            }
        }
    }
}
