#pragma once
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

class QLocalServer;

// One application window per user: a second start hands the links of its
// command line to the instance already running and ends. The running instance
// listens on a local socket that only its user may open.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(const QString& name = defaultName(), QObject* parent = nullptr);
    ~SingleInstance() override;

    // The socket name of this user's instance of the application.
    static QString defaultName();

    // Hands `links` to a running instance (none: just asks it to come to the
    // front). True when an instance took them.
    bool sendToRunning(const QStringList& links, int timeoutMs = 2000);
    // Becomes the running instance. False when the socket cannot be opened.
    bool listen();
    bool isListening() const;

    static constexpr qsizetype kMaxMessageBytes = 64 * 1024;

signals:
    // A link handed over by another start (one signal per link, in order).
    void linkReceived(const QUrl& url);
    // Another start asked this instance to show itself.
    void activationRequested();

private:
    void onNewConnection();

    QString m_name;
    QLocalServer* m_server = nullptr;
};
