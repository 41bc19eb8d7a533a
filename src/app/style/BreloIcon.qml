import QtQuick
import QtQuick.Controls.impl
import Brelo

// One of the application's own icons by its symbol name, tinted.
IconImage {
    id: icon
    property string symbol
    property real size: 16
    width: size
    height: size
    sourceSize.width: Math.ceil(size)
    sourceSize.height: Math.ceil(size)
    source: symbol.length > 0 ? Icons.source(symbol) : ""
    color: BreloTheme.text
    fillMode: Image.PreserveAspectFit
}
