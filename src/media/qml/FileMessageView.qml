import QtQuick
import QtQuick.Shapes
import Brelo.Media
import Brelo.Style

// The content of a file bubble: a 44-point circle with the state's symbol
// (and the download ring), the file name and the second line. White on the
// bubble's own colour; it shows state only.
Item {
    id: root
    property FileMessageViewModel viewModel: FileMessageViewModel {}
    implicitWidth: 240
    implicitHeight: 44

    Rectangle {
        id: circle
        width: 44
        height: 44
        radius: 22
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        color: Qt.rgba(1, 1, 1, 0.18)
        Shape {
            objectName: "fileRing"
            anchors.fill: parent
            visible: root.viewModel.ringVisible
            ShapePath {
                strokeColor: Qt.rgba(1, 1, 1, 0.28)
                strokeWidth: 2.5
                fillColor: "transparent"
                PathAngleArc { centerX: 22; centerY: 22; radiusX: 19; radiusY: 19; startAngle: -90; sweepAngle: 360 }
            }
            ShapePath {
                strokeColor: "white"
                strokeWidth: 2.5
                fillColor: "transparent"
                capStyle: ShapePath.RoundCap
                PathAngleArc {
                    centerX: 22; centerY: 22; radiusX: 19; radiusY: 19
                    startAngle: -90
                    sweepAngle: 360 * root.viewModel.ringEnd
                }
            }
        }
        BreloIcon {
            anchors.centerIn: parent
            visible: root.viewModel.symbolVisible
            symbol: root.viewModel.symbol
            size: root.viewModel.symbolSize
            color: "white"
        }
        MediaSpinner {
            anchors.centerIn: parent
            running: root.viewModel.spinning
        }
    }
    Column {
        anchors.left: circle.right
        anchors.leftMargin: BreloTheme.space5
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        spacing: BreloTheme.space1
        Text {
            objectName: "fileTitle"
            width: parent.width
            text: root.viewModel.title
            textFormat: Text.PlainText
            font.family: BreloTheme.uiFont
            font.pixelSize: BreloTheme.fontBody
            font.weight: Font.Medium
            color: "white"
            elide: Text.ElideMiddle
            maximumLineCount: 1
        }
        Text {
            objectName: "fileSubtitle"
            width: parent.width
            text: root.viewModel.subtitle
            textFormat: Text.PlainText
            font.family: BreloTheme.uiFont
            font.pixelSize: BreloTheme.fontCaption
            color: Qt.rgba(1, 1, 1, 0.65)
            elide: Text.ElideRight
            maximumLineCount: 1
        }
    }
}
