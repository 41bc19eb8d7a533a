import QtQuick
import Brelo.Settings
import Brelo.Style

// A colour in hue, saturation and brightness: a square to drag saturation
// (across) and brightness (down), a hue bar, and the colour with its code.
// It keeps no colour of its own: it shows the three values it is given and
// reports every drag step through the ...Edited signals (saturation before
// brightness), from the press on.
Column {
    id: picker
    property real hue: 0
    property real saturation: 1
    property real brightness: 1
    property string label
    property real squareSize: 220
    signal hueEdited(real value)
    signal saturationEdited(real value)
    signal brightnessEdited(real value)

    spacing: BreloTheme.space6

    Text {
        visible: picker.label.length > 0
        text: picker.label.toUpperCase()
        textFormat: Text.PlainText
        font.family: BreloTheme.monoFont
        font.pixelSize: BreloTheme.fontCaption
        font.weight: Font.Medium
        color: BreloTheme.textMuted
    }

    // The square: white to the pure hue across, darkening to black downwards.
    // Two gradients give every point the colour of its hue, saturation and
    // brightness, so a drag repaints nothing but the thumb.
    Item {
        id: square
        objectName: "spectrumSquare"
        width: picker.squareSize
        height: picker.squareSize
        Rectangle {
            anchors.fill: parent
            radius: 12
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0; color: "white" }
                GradientStop { position: 1; color: ColorSpectrum.color(picker.hue, 1, 1) }
            }
        }
        Rectangle {
            anchors.fill: parent
            radius: 12
            gradient: Gradient {
                GradientStop { position: 0; color: Qt.rgba(0, 0, 0, 0) }
                GradientStop { position: 1; color: Qt.rgba(0, 0, 0, 1) }
            }
        }
        Rectangle {
            objectName: "spectrumThumb"
            width: 20
            height: 20
            radius: 10
            x: picker.squareSize * picker.saturation - 10
            y: picker.squareSize * (1 - picker.brightness) - 10
            color: "transparent"
            border.width: 2
            border.color: "white"
            Rectangle {
                anchors.fill: parent
                anchors.margins: -1
                radius: width / 2
                color: "transparent"
                border.width: 1
                border.color: Qt.rgba(0, 0, 0, 0.5)
                z: -1
            }
        }
        MouseArea {
            anchors.fill: parent
            preventStealing: true
            function report(mouse) {
                picker.saturationEdited(ColorSpectrum.saturationAt(mouse.x, picker.squareSize))
                picker.brightnessEdited(ColorSpectrum.brightnessAt(mouse.y, picker.squareSize))
            }
            onPressed: (mouse) => report(mouse)
            onPositionChanged: (mouse) => report(mouse)
        }
    }

    // The hue bar, red at both ends.
    Item {
        id: hueBar
        objectName: "spectrumHueBar"
        width: picker.squareSize
        height: 28
        Rectangle {
            anchors.fill: parent
            radius: 14
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0.0; color: ColorSpectrum.color(0.0, 1, 1) }
                GradientStop { position: 0.1; color: ColorSpectrum.color(0.1, 1, 1) }
                GradientStop { position: 0.2; color: ColorSpectrum.color(0.2, 1, 1) }
                GradientStop { position: 0.3; color: ColorSpectrum.color(0.3, 1, 1) }
                GradientStop { position: 0.4; color: ColorSpectrum.color(0.4, 1, 1) }
                GradientStop { position: 0.5; color: ColorSpectrum.color(0.5, 1, 1) }
                GradientStop { position: 0.6; color: ColorSpectrum.color(0.6, 1, 1) }
                GradientStop { position: 0.7; color: ColorSpectrum.color(0.7, 1, 1) }
                GradientStop { position: 0.8; color: ColorSpectrum.color(0.8, 1, 1) }
                GradientStop { position: 0.9; color: ColorSpectrum.color(0.9, 1, 1) }
                GradientStop { position: 1.0; color: ColorSpectrum.color(1.0, 1, 1) }
            }
        }
        Rectangle {
            objectName: "hueThumb"
            width: 24
            height: 24
            radius: 12
            x: picker.hue * (picker.squareSize - 24)
            y: 2
            color: ColorSpectrum.color(picker.hue, 1, 1)
            border.width: 2
            border.color: "white"
        }
        MouseArea {
            anchors.fill: parent
            preventStealing: true
            onPressed: (mouse) => picker.hueEdited(ColorSpectrum.hueAt(mouse.x, picker.squareSize))
            onPositionChanged: (mouse) => picker.hueEdited(ColorSpectrum.hueAt(mouse.x, picker.squareSize))
        }
    }

    Row {
        spacing: BreloTheme.space5
        Rectangle {
            width: 32
            height: 32
            radius: 16
            color: ColorSpectrum.color(picker.hue, picker.saturation, picker.brightness)
            border.width: 1
            border.color: BreloTheme.border
        }
        Text {
            objectName: "spectrumHex"
            anchors.verticalCenter: parent.verticalCenter
            text: ColorSpectrum.hexString(picker.hue, picker.saturation, picker.brightness)
            textFormat: Text.PlainText
            font.family: BreloTheme.monoFont
            font.pixelSize: BreloTheme.fontFootnote
            color: BreloTheme.textSecondary
        }
    }
}
