#include "app/singleinstance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>

#include "platform/config.h"
#include "platform/log.h"

SingleInstance::SingleInstance(const QString& name, QObject* parent) : QObject(parent), m_name(name) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultName() {
    // One name per user account and home folder.
    const QByteArray who = QDir::homePath().toUtf8() + '|' + qgetenv("USER");
    const QString hash = QString::fromLatin1(QCryptographicHash::hash(who, QCryptographicHash::Sha256).toHex().left(16));
    return Config::appId() + QLatin1Char('-') + hash;
}

bool SingleInstance::sendToRunning(const QStringList& links, int timeoutMs) {
    QLocalSocket socket;
    socket.connectToServer(m_name);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    QByteArray message;
    for (const QString& link : links) {
        const QByteArray line = link.trimmed().toUtf8().replace('\n', ' ');
        if (!line.isEmpty())
            message += line + '\n';
    }
    message += "\n";  // end of message: an empty line
    socket.write(message);
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    // The running instance closes the connection once it has read everything.
    if (socket.state() == QLocalSocket::ConnectedState)
        socket.waitForDisconnected(timeoutMs);
    return true;
}

bool SingleInstance::listen() {
    if (m_server)
        return m_server->isListening();
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_name)) {
        // A socket left by an instance that ended without closing it.
        QLocalServer::removeServer(m_name);
        if (!m_server->listen(m_name)) {
            Log::ui().error(QStringLiteral("SingleInstance: cannot listen: %1").arg(m_server->errorString()));
            return false;
        }
    }
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
    return true;
}

bool SingleInstance::isListening() const { return m_server && m_server->isListening(); }

void SingleInstance::onNewConnection() {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, buffer] {
            buffer->append(socket->readAll());
            if (buffer->size() > kMaxMessageBytes) {
                Log::ui().error(QStringLiteral("SingleInstance: message too long, dropped"));
                socket->disconnectFromServer();
                return;
            }
            if (!buffer->endsWith("\n\n") && *buffer != "\n")
                return;
            const QList<QByteArray> lines = buffer->split('\n');
            buffer->clear();
            QPointer<SingleInstance> self(this);
            socket->disconnectFromServer();
            emit activationRequested();
            for (const QByteArray& line : lines) {
                if (!self)
                    return;
                const QString text = QString::fromUtf8(line).trimmed();
                if (text.isEmpty())
                    continue;
                const QUrl url(text, QUrl::StrictMode);
                if (!url.isValid() || url.scheme().isEmpty()) {
                    Log::ui().error(QStringLiteral("SingleInstance: not a link, dropped"));
                    continue;
                }
                emit linkReceived(url);
            }
        });
    }
}
