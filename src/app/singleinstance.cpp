/*
 * Passes links from a second start of the application to the first over a local socket. A start
 * tries sendToRunning() before listen(), because listen() removes an existing socket file when it
 * cannot bind, even one still in use. A message is one link per line closed by an empty line, and
 * the receiver hangs up once it has it whole, which ends the sender's wait. Both ends check the
 * peer's user before any link passes.
 */
#include "app/singleinstance.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/config.h"
#include "platform/log.h"

SingleInstance::SingleInstance(const QString& name, QObject* parent)
    : QObject(parent), m_name(name), m_peerUid(::getuid()) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultName() {
    // The runtime folder belongs to the user alone (Qt checks that it is
    // theirs and 0700, and makes a private one when XDG_RUNTIME_DIR is unset).
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    // With an empty name both sendToRunning() and listen() return false, so the application runs
    // without handing links over.
    if (runtime.isEmpty())
        return QString();
    return runtime + QLatin1Char('/') + Config::appId() + QStringLiteral(".sock");
}

// The kernel reports the uid of the process at the other end, so the peer cannot choose it. A
// failed or short answer counts as a different user.
bool SingleInstance::peerIsExpectedUser(const QLocalSocket& socket) const {
    struct ucred cred {};
    socklen_t size = sizeof(cred);
    const int fd = int(socket.socketDescriptor());
    if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 || size != sizeof(cred))
        return false;
    return cred.uid == m_peerUid;
}

// The timeout applies to each of the three waits separately, so with the default 2000 ms the call
// can block for about 6 s.
bool SingleInstance::sendToRunning(const QStringList& links, int timeoutMs) {
    if (m_name.isEmpty())
        return false;
    QLocalSocket socket;
    socket.connectToServer(m_name);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    if (!peerIsExpectedUser(socket)) {
        Log::ui().error(QStringLiteral("SingleInstance: the socket belongs to another user, starting normally"));
        socket.abort();
        return false;
    }
    QByteArray message;
    for (const QString& link : links) {
        // A line break inside a link would split it in two or end the message early, so it becomes
        // a space.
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
    // Once the bytes are written the links count as handed over, even if the other side did not
    // hang up in time.
    return true;
}

bool SingleInstance::listen() {
    // A repeated call reports how the first attempt stands and does not try again, since the
    // server object is kept after a failure too.
    if (m_server)
        return m_server->isListening();
    if (m_name.isEmpty()) {
        Log::ui().error(QStringLiteral("SingleInstance: no runtime folder, running without the link socket"));
        return false;
    }
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_name)) {
        // A socket left by an instance that ended without closing it (the
        // runtime folder is private, so it can only be this user's).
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
    // One signal may stand for several waiting connections, so all of them are taken.
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsExpectedUser(*socket)) {
            Log::ui().error(QStringLiteral("SingleInstance: connection from another user, dropped"));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // A message may arrive in pieces, so each connection collects its own bytes between
        // readyRead signals.
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, buffer] {
            buffer->append(socket->readAll());
            if (buffer->size() > kMaxMessageBytes) {
                Log::ui().error(QStringLiteral("SingleInstance: message too long, dropped"));
                socket->disconnectFromServer();
                return;
            }
            // "a\nb\n\n" is complete and "a\n" is still waited on. A lone "\n" is a request
            // without links, as the sender never starts a longer message with an empty line.
            if (!buffer->endsWith("\n\n") && *buffer != "\n")
                return;
            const QList<QByteArray> lines = buffer->split('\n');
            buffer->clear();
            // A receiver of these signals may delete this object, so that is checked before each
            // link. Hanging up first frees the sender from waiting for the receivers.
            QPointer<SingleInstance> self(this);
            socket->disconnectFromServer();
            emit activationRequested();
            for (const QByteArray& line : lines) {
                if (!self)
                    return;
                const QString text = QString::fromUtf8(line).trimmed();
                if (!text.isEmpty())
                    emit linkReceived(text);  // the receiver judges it, letter case and all
            }
        });
    }
}
