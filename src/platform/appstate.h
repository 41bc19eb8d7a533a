#pragma once
#include <QObject>
#include <QString>
#include <QStringList>
#include <optional>

// Navigation state shared by screens that do not know each other: the
// selected main tab, requests to open a profile or the wallet (counters that
// screens watch, plus the value they carry), a user name from a web link
// waiting to be resolved, and the global search; and whether the passcode
// lock is on screen, which the application keeps here for screens that cannot
// see it. One instance, created by the application object and handed to QML
// as the singleton "AppState" of Brelo.Platform. Optional texts are empty
// while unset.
class AppState : public QObject {
    Q_OBJECT
public:
    enum class Tab { Contacts = 0, Chats = 1, Profile = 2 };
    Q_ENUM(Tab)
    enum class SearchScope { All, Chats, Messages };
    Q_ENUM(SearchScope)

private:
    Q_PROPERTY(Tab selectedTab READ selectedTab WRITE setSelectedTab NOTIFY selectedTabChanged)
    Q_PROPERTY(int walletPushRequest READ walletPushRequest NOTIFY walletPushRequestChanged)
    Q_PROPERTY(QString profilePushUserId READ profilePushUserId NOTIFY profilePushUserIdChanged)
    Q_PROPERTY(int profilePushRequest READ profilePushRequest NOTIFY profilePushRequestChanged)
    // A chat to open on the chats tab (a click on its notification).
    Q_PROPERTY(QString chatPushChatId READ chatPushChatId NOTIFY chatPushRequestChanged)
    Q_PROPERTY(int chatPushRequest READ chatPushRequest NOTIFY chatPushRequestChanged)
    Q_PROPERTY(QString pendingProfileUsername READ pendingProfileUsername WRITE setPendingProfileUsername
                   NOTIFY pendingProfileUsernameChanged)
    Q_PROPERTY(QString globalSearchText READ globalSearchText WRITE setGlobalSearchText NOTIFY globalSearchTextChanged)
    Q_PROPERTY(bool isGlobalSearching READ isGlobalSearching WRITE setGlobalSearching NOTIFY isGlobalSearchingChanged)
    Q_PROPERTY(SearchScope searchScope READ searchScope WRITE setSearchScope NOTIFY searchScopeChanged)
    // The raw value of the scope ("all", "chats", "messages").
    Q_PROPERTY(QString searchScopeName READ searchScopeName NOTIFY searchScopeChanged)
    // The passcode lock covers the window (the call screen leaves the keys to it).
    Q_PROPERTY(bool lockOverlayVisible READ lockOverlayVisible NOTIFY lockOverlayVisibleChanged)

public:
    explicit AppState(QObject* parent = nullptr);

    Tab selectedTab() const { return m_selectedTab; }
    int walletPushRequest() const { return m_walletPushRequest; }
    QString profilePushUserId() const { return m_profilePushUserId; }
    int profilePushRequest() const { return m_profilePushRequest; }
    QString chatPushChatId() const { return m_chatPushChatId; }
    int chatPushRequest() const { return m_chatPushRequest; }
    QString pendingProfileUsername() const { return m_pendingProfileUsername; }
    QString globalSearchText() const { return m_globalSearchText; }
    bool isGlobalSearching() const { return m_isGlobalSearching; }
    SearchScope searchScope() const { return m_searchScope; }
    QString searchScopeName() const { return rawValue(m_searchScope); }
    bool lockOverlayVisible() const { return m_lockOverlayVisible; }

    void setSelectedTab(Tab tab);
    void setPendingProfileUsername(const QString& name);
    void setGlobalSearchText(const QString& text);
    void setGlobalSearching(bool searching);
    void setSearchScope(SearchScope scope);
    void setLockOverlayVisible(bool visible);

    // Selects the chats tab and asks it to push the profile of `id`; an empty
    // id changes nothing.
    Q_INVOKABLE void requestOpenUserProfile(const QString& id);
    // Selects the chats tab and asks it to open the chat `id`; an empty id
    // changes nothing.
    Q_INVOKABLE void requestOpenChat(const QString& id);
    // Selects the profile tab and asks it to push the wallet screen.
    Q_INVOKABLE void requestOpenWallet();
    // The main tab shell calls this once it has taken the pending user name.
    Q_INVOKABLE void clearPendingProfileUsername() { setPendingProfileUsername(QString()); }

    static QString rawValue(SearchScope scope);
    // The scope whose raw value is exactly `raw`; none for any other text.
    static std::optional<SearchScope> searchScopeFromRaw(const QString& raw);
    static QStringList allSearchScopes();  // raw values in order

signals:
    void selectedTabChanged();
    void walletPushRequestChanged();
    void profilePushUserIdChanged();
    void profilePushRequestChanged();
    void chatPushRequestChanged();
    void pendingProfileUsernameChanged();
    void globalSearchTextChanged();
    void isGlobalSearchingChanged();
    void searchScopeChanged();
    void lockOverlayVisibleChanged();

private:
    Tab m_selectedTab = Tab::Chats;
    int m_walletPushRequest = 0;
    QString m_profilePushUserId;
    int m_profilePushRequest = 0;
    QString m_chatPushChatId;
    int m_chatPushRequest = 0;
    QString m_pendingProfileUsername;
    QString m_globalSearchText;
    bool m_isGlobalSearching = false;
    SearchScope m_searchScope = SearchScope::All;
    bool m_lockOverlayVisible = false;
};
