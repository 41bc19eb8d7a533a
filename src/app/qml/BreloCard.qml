import QtQuick
import QtQuick.Templates as T

// The card look: content padded by 16 on clear glass with 12 px corners.
T.Pane {
    padding: 16
    background: BreloGlass { variant: "clear"; radius: 12 }
}
