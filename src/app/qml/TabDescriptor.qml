import QtQml

// One main tab: which tab it is (AppState.Tab), its tab bar title (already
// localised) and symbol, and the component of its root screen, which is
// built with the tab's navigator in its context.
QtObject {
    property int tag
    property string title
    property string icon
    property Component makeRoot
}
