#pragma once
#include <QObject>
#include <QString>
#include <QStringList>
#include <sys/types.h>

class QLocalServer;
class QLocalSocket;

// One application window per user: a second start hands the links of its
// command line to the instance already running and ends. The running instance
// listens on a local socket in the user's private runtime folder, and links
// are handed over only between processes of the same user.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(const QString& name = defaultName(), QObject* parent = nullptr);
    ~SingleInstance() override;

    // The socket of this user's instance of the application: a full path in
    // the runtime folder (XDG_RUNTIME_DIR, private to the user); empty when
    // there is no such folder.
    static QString defaultName();

    // Hands `links` to a running instance (none: just asks it to come to the
    // front). True when an instance of this same user took them; a socket
    // held by anyone else is left alone.
    bool sendToRunning(const QStringList& links, int timeoutMs = 2000);
    // Becomes the running instance. False when the socket cannot be opened.
    bool listen();
    bool isListening() const;

    // The user a peer must run as (this process's user; tests may pretend
    // otherwise).
    void setExpectedPeerUid(uid_t uid) { m_peerUid = uid; }

    static constexpr qsizetype kMaxMessageBytes = 64 * 1024;

signals:
    // A link handed over by another start (one signal per link, in order),
    // exactly as it was given.
    void linkReceived(const QString& link);
    // Another start asked this instance to show itself.
    void activationRequested();

private:
    void onNewConnection();
    bool peerIsExpectedUser(const QLocalSocket& socket) const;

    QString m_name;
    QLocalServer* m_server = nullptr;
    uid_t m_peerUid;
};
