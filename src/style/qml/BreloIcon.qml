import QtQuick
import Brelo.Style

// One of the application's own icons by its symbol name, tinted: the icon
// provider draws it in `color`, once for every icon that shows the same
// symbol at the same size in that colour.
Image {
    id: icon
    property string symbol
    property real size: 16
    property color color: BreloTheme.text
    width: size
    height: size
    sourceSize.width: Math.ceil(size)
    sourceSize.height: Math.ceil(size)
    source: symbol.length > 0 ? Icons.source(symbol, color) : ""
    fillMode: Image.PreserveAspectFit
}
