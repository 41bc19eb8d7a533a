import QtQuick
import QtQuick.Templates as T
import Brelo.Style

// The card look: content padded by 16 on clear glass with 12 px corners.
T.Pane {
    padding: BreloTheme.space8
    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset, contentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset, contentHeight + topPadding + bottomPadding)
    background: BreloGlass { variant: "clear"; radius: 12 }
}
