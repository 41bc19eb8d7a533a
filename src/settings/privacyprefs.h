#pragma once
#include <QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <optional>

// The user's privacy choices: one string per key in user defaults under
// "privacy.<key>", carried to the "privacy" object of the account's settings
// document on the service.
//
// A change is stored at once; 0.8 s after the last change of a burst the
// changed keys are merged into the service's current "privacy" object and the
// whole object is put back ({"privacy": {...}} only; members this client does
// not know go back unchanged). The service replaces "privacy" whole, so
// nothing is put when the current object could not be read.
//
// One push runs at a time; a push asked for meanwhile runs after it. A failed
// push keeps its keys and tries again by itself after 5 s, doubling up to
// 5 min, for as long as its account stays active. The choices belong to the
// active account: a switch or sign-out sets them back to their defaults
// until the next account's document arrives.
//
// Choices the service has not taken yet are also kept on disk, per account
// (user default "privacy.pending": {account id: {key: value}}), so a quit
// loses none: resumePending() puts them back and pushes them when that
// account's session starts again (at the next start, sign-in or switch to
// it), and until the service has them the settings reader leaves them alone.
// A sign-out forgets the leaving account's pending choices.
class PrivacyPrefs : public QObject {
    Q_OBJECT
public:
    static PrivacyPrefs& shared();
    // A store with its own pending state over the shared user defaults
    // (the shared one; tests make their own).
    explicit PrivacyPrefs(QObject* parent = nullptr);
    ~PrivacyPrefs() override;

    // Stores the choice and schedules the push.
    Q_INVOKABLE void set(const QString& key, const QString& value);
    // The stored string, or `fallback` when none is stored.
    Q_INVOKABLE QString string(const QString& key, const QString& fallback) const;
    // The stored string, or the key's own default.
    Q_INVOKABLE QString value(const QString& key) const;

    // "off" for "autodelete", "everybody" for every other key.
    static QString defaultFor(const QString& key);
    static const QStringList& keys();  // the eight known keys
    static QString defaultsKey(const QString& key) { return QStringLiteral("privacy.") + key; }

    // Whether a local change of `key` has not yet been accepted by the
    // service (waiting, being pushed, to be retried, or left by an earlier
    // run of the active account). The settings reader leaves such keys alone.
    bool isPending(const QString& key) const;
    // The active account's session started: its choices kept from an earlier
    // run (or from before a switch) are stored again and pushed.
    void resumePending();
    // The choices of `accountId` still waiting for the service, as kept on disk.
    static QJsonObject pendingOnDisk(const QString& accountId);
    static const QString kPendingKey;  // "privacy.pending"
    bool isPushing() const { return m_pushing; }

    static constexpr double kDebounceSeconds = 0.8;
    static constexpr double kFirstRetrySeconds = 5;
    static constexpr double kMaxRetrySeconds = 300;

signals:
    // A push ended: sent and accepted (true), or not (false, also when nothing was sent).
    void pushFinished(bool accepted);

private:
    void requestPush();
    QCoro::Task<> push();
    void scheduleRetry();
    void accountEnded();
    // Keeps `key`'s value as pending for `accountId` on disk, or drops it.
    static void keepOnDisk(const QString& accountId, const QString& key, const std::optional<QString>& value);
    static void forgetOnDisk(const QString& accountId);
    void stopTimers();

    QSet<QString> m_dirty;
    QSet<QString> m_inFlight;
    bool m_pushing = false;
    bool m_pushAgain = false;
    quint64 m_epoch = 0;  // bumped when the active account changes
    double m_retryDelay = kFirstRetrySeconds;
    QPointer<QTimer> m_debounce;
    QPointer<QTimer> m_retry;
};
