#pragma once
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "platform/appstate.h"
#include "app/breloapp.h"
#include "app/feedservice.h"
#include "session/authservice.h"

// The state behind the signed-in shell that is not drawing: the picture of
// the settings tab and the resolution of a user name that a web link left in
// AppState.pendingProfileUsername into that user's profile. It also holds
// the application's feed, which nothing reads yet.
class MainTabViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(AuthService* authService READ authService WRITE setAuthService NOTIFY authServiceChanged)
    Q_PROPERTY(AppState* appState READ appState WRITE setAppState NOTIFY appStateChanged)
    Q_PROPERTY(ShellChatService* chatService READ chatService WRITE setChatService NOTIFY chatServiceChanged)
    Q_PROPERTY(FeedService* feedService READ feedService WRITE setFeedService NOTIFY feedServiceChanged)
    // The current user's avatar at 480 px; empty without a user or an avatar.
    Q_PROPERTY(QString profileAvatarUrl READ profileAvatarUrl NOTIFY profileAvatarUrlChanged)

public:
    explicit MainTabViewModel(QObject* parent = nullptr);

    AuthService* authService() const { return m_auth.data(); }
    void setAuthService(AuthService* service);
    AppState* appState() const { return m_appState.data(); }
    void setAppState(AppState* state);
    ShellChatService* chatService() const { return m_chat.data(); }
    void setChatService(ShellChatService* service);
    FeedService* feedService() const { return m_feed.data(); }
    void setFeedService(FeedService* feed);

    QString profileAvatarUrl() const;
    static QString profileAvatarUrl(const QString& avatarUrl);

    // The shell came on screen.
    Q_INVOKABLE void appear();
    // Looks the pending user name up when a user is signed in; the answer
    // clears the name and, for a user that exists, asks for their profile.
    // Runs again by itself whenever the name or the signed-in state changes.
    void resolvePendingDeepLink();

    // How many look-ups were started (for checks).
    int lookupCount() const { return m_lookups; }

signals:
    void authServiceChanged();
    void appStateChanged();
    void chatServiceChanged();
    void feedServiceChanged();
    void profileAvatarUrlChanged();
    // A look-up has answered (found or not).
    void pendingLinkResolved(const QString& username, const QString& userId);

private:
    QCoro::Task<> resolve(QString username);

    QPointer<AuthService> m_auth;
    QPointer<AppState> m_appState;
    QPointer<ShellChatService> m_chat;
    QPointer<FeedService> m_feed;
    bool m_appeared = false;
    int m_lookups = 0;
};
