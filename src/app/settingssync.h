#pragma once
#include <QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <optional>

class ThemeManager;

// The account's settings document on the service (GET and PUT
// "/api/settings"): one JSON object whose top-level keys belong to different
// writers; a PUT names only its writer's keys and the service keeps the rest.
//
// This object is the reader of the whole document and the writer of its
// "brelo_theme" object (the colours of ThemeManager plus the font size,
// bubble corners and the notification and haptics switches from user
// defaults). A push goes out 2 s after the last request for one; only one
// push runs at a time and a request during a push becomes one more push after
// a fresh wait. Values just received from the service are never pushed back.
class SettingsSync : public QObject {
    Q_OBJECT
public:
    // The sync of ThemeManager::shared(), created on first use. Create it at
    // start-up so that every theme change is pushed.
    static SettingsSync& shared();
    // A sync over `theme` (the shared one; tests make their own). It listens
    // to the theme's push requests.
    explicit SettingsSync(ThemeManager* theme, QObject* parent = nullptr);

    // Reads the document of the active account and applies it: the theme
    // object, the all-chats position and the privacy choices. Failures are
    // logged and leave every local setting as it was; never throws.
    QCoro::Task<> fetchAndApplySettings();

    // Asks for a push of the theme object 2 s after the last request; ignored
    // while values from the service are being applied.
    void scheduleSync();

    // The "brelo_theme" object as it would be pushed now.
    QJsonObject toServerDict() const;
    // Applies a "brelo_theme" object received from the service. Values of the
    // wrong type, unknown keys and unknown preset ids are skipped; numbers are
    // brought into the ranges the screens offer.
    void applyFromServer(const QJsonObject& theme);

    bool isApplyingRemote() const { return m_isApplyingRemote; }
    bool isPushing() const { return m_isPushing; }
    bool isWaiting() const { return !m_syncTimer.isNull(); }  // a push waits its delay
    std::optional<QJsonObject> lastSyncedSnapshot() const { return m_lastSyncedSnapshot; }

    static constexpr double kPushDelaySeconds = 2.0;
    static constexpr double kMinFontSize = 13;
    static constexpr double kMaxFontSize = 22;
    static constexpr double kMinBubbleCorners = 4;
    static constexpr double kMaxBubbleCorners = 24;

signals:
    // A push ended (sent or not) or was found unnecessary.
    void pushFinished();

private:
    QCoro::Task<> pushToServer();
    void applyDocument(const QJsonObject& document);

    QPointer<ThemeManager> m_theme;
    bool m_isApplyingRemote = false;
    bool m_isPushing = false;
    bool m_needsRepush = false;
    std::optional<QJsonObject> m_lastSyncedSnapshot;
    QPointer<QTimer> m_syncTimer;
};
