import QtQml

// One main tab: which tab it is (AppState.Tab), its tab bar title (already
// localised) and symbol, and the component of its root screen, which is
// given the tab's navigator when it declares a `navigator` property.
QtObject {
    property int tag
    property string title
    property string icon
    property Component makeRoot
}
