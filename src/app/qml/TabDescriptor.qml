import QtQml

// One main tab: which tab it is (AppState.Tab), its tab bar title (already
// localised) and symbol, and its root screen, which is given the tab's
// navigator when it declares a `navigator` property: a component
// (`makeRoot`), or the address of its file (`rootSource`, with the values it
// is built with in `rootProperties`), which is compiled only when the tab's
// root is first built.
QtObject {
    property int tag
    property string title
    property string icon
    property Component makeRoot
    property url rootSource
    property var rootProperties: ({})
}
