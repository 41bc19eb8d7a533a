/*
 * Keeps values that several screens watch and signals them in two ways. The plain setters store
 * first and emit only on a real change, so a listener that writes the same value back ends there
 * instead of looping. The open requests select the tab, put the carried id in place and then raise
 * a counter, whose signal is the actual order to navigate. The search scope also has a text form,
 * converted in both directions from one table of names.
 */
#include "platform/appstate.h"

AppState::AppState(QObject* parent) : QObject(parent) {}

void AppState::setSelectedTab(Tab tab) {
    if (m_selectedTab == tab)
        return;
    m_selectedTab = tab;
    emit selectedTabChanged();
}

void AppState::setPendingProfileUsername(const QString& name) {
    if (m_pendingProfileUsername == name)
        return;
    m_pendingProfileUsername = name;
    emit pendingProfileUsernameChanged();
}

void AppState::setGlobalSearchText(const QString& text) {
    if (m_globalSearchText == text)
        return;
    m_globalSearchText = text;
    emit globalSearchTextChanged();
}

void AppState::setGlobalSearching(bool searching) {
    if (m_isGlobalSearching == searching)
        return;
    m_isGlobalSearching = searching;
    emit isGlobalSearchingChanged();
}

void AppState::setSearchScope(SearchScope scope) {
    if (m_searchScope == scope)
        return;
    m_searchScope = scope;
    emit searchScopeChanged();
}

void AppState::setLockOverlayVisible(bool visible) {
    if (m_lockOverlayVisible == visible)
        return;
    m_lockOverlayVisible = visible;
    emit lockOverlayVisibleChanged();
}

// Asking twice for the same user emits profilePushUserIdChanged once but profilePushRequestChanged
// twice, so a screen that watches the counter opens the profile again.
void AppState::requestOpenUserProfile(const QString& id) {
    if (id.isEmpty())
        return;
    setSelectedTab(Tab::Chats);
    // The id is in place before the counter moves.
    if (m_profilePushUserId != id) {
        m_profilePushUserId = id;
        emit profilePushUserIdChanged();
    }
    ++m_profilePushRequest;
    emit profilePushRequestChanged();
}

void AppState::requestOpenChat(const QString& id) {
    if (id.isEmpty())
        return;
    setSelectedTab(Tab::Chats);
    // The id has no signal of its own: its property notifies through chatPushRequestChanged, so it
    // must be stored before that signal goes out, or listeners would read the previous chat.
    m_chatPushChatId = id;
    ++m_chatPushRequest;
    emit chatPushRequestChanged();
}

void AppState::requestOpenWallet() {
    setSelectedTab(Tab::Profile);
    ++m_walletPushRequest;
    emit walletPushRequestChanged();
}

QString AppState::rawValue(SearchScope scope) {
    switch (scope) {
    case SearchScope::All: return QStringLiteral("all");
    case SearchScope::Chats: return QStringLiteral("chats");
    case SearchScope::Messages: return QStringLiteral("messages");
    }
    // Reached only by a value outside the enum, for example one cast from an integer.
    return QStringLiteral("all");
}

std::optional<AppState::SearchScope> AppState::searchScopeFromRaw(const QString& raw) {
    // The match is case-sensitive: "chats" gives Chats, "Chats" gives none. A new scope has to be
    // added to this list, to the switch in rawValue and to allSearchScopes.
    for (SearchScope s : {SearchScope::All, SearchScope::Chats, SearchScope::Messages})
        if (rawValue(s) == raw)
            return s;
    return std::nullopt;
}

QStringList AppState::allSearchScopes() {
    return {rawValue(SearchScope::All), rawValue(SearchScope::Chats), rawValue(SearchScope::Messages)};
}
