import QtQuick
import Brelo
import Brelo.ChatList
import Brelo.Platform
import Brelo.Style

// The global search's scope picker above the search bar: slides up and fades
// in while the search is open.
SearchScopeBar {
    id: scopeBar
    property real shown: AppState.isGlobalSearching ? 1 : 0
    Behavior on shown { NumberAnimation { duration: 420; easing.type: Easing.OutCubic } }
    scope: AppState.searchScope
    accent: ThemeManager.accent
    opacity: shown
    visible: shown > 0
    transform: Translate { y: (1 - scopeBar.shown) * (scopeBar.height + 24) }
    onScopeEdited: (scope) => AppState.searchScope = scope
}
