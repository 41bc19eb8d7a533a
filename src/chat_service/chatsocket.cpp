// The chat socket: opening with a fresh token, keep-alive, close-code rules,
// reopening, the frames written while the handshake still runs, and the
// catch-up once a socket opened after a loss.
#include <QCoroFuture>
#include <QNetworkRequest>
#include <QStringDecoder>
#include <QWebSocket>
#include <QWebSocketHandshakeOptions>

#include "chat_service/chatservice.h"

#include "platform/clock.h"
#include "platform/config.h"
#include "platform/json.h"
#include "platform/log.h"
#include "platform/network.h"
#include "session/apiclient.h"
#include "platform/keychain.h"

namespace {
constexpr double kPingInterval = 30.0;
constexpr double kRestartDelay = 1.0;
constexpr double kRetryDelay = 3.0;
constexpr double kTokenMargin = 60.0;
// Far above any frame the service sends (a message with its attachments and
// sender is a few kilobytes).
constexpr quint64 kMaxIncomingBytes = 4 * 1024 * 1024;

// The close code the service sent. QWebSocket (6.4) only accepts the codes
// RFC 6455 lists (1000-1011 and 3000-4999): any other one, 1012 "service
// restart" among them, reaches us as 1002 with the reason "Invalid close code
// 1002 detected." (the received code itself is lost). The service sends no
// other code of that range, so such a close is read as its restart.
int receivedCloseCode(const QWebSocket& socket) {
    const int code = int(socket.closeCode());
    if (code == int(QWebSocketProtocol::CloseCodeProtocolError) &&
        socket.closeReason().startsWith(QLatin1String("Invalid close code ")))
        return 1012;
    return code;
}

QCoro::Task<> fetchChatsOf(QPointer<ChatService> service) {
    if (service)
        co_await service->fetchChats();
}
}  // namespace

void ChatService::openWebSocket(bool reopening) {
    if (!m_shouldReconnect)
        return;
    const QUrl url(Config::socketUrl(), QUrl::StrictMode);
    if (!url.isValid())
        return;
    openWebSocketTask(++m_generation, reopening);
}

void ChatService::fetchChatsWithoutSocket() {
    // The socket may be blocked while requests still get through: without
    // this the list would stand still until the next socket opens. A fetch
    // under way is joined, not repeated; the catch-up of the opening that
    // finally succeeds still follows.
    if (m_shouldReconnect)
        fetchChatsOf(this);
}

QCoro::Task<std::optional<QString>> ChatService::socketToken() {
    if (m_accountId && *m_accountId != APIClient::activeAccountId()) {
        // Another account than the active one: its stored token as it stands.
        std::optional<QString> token =
            co_await Keychain::loadAsync(QStringLiteral("com.brelo.auth.access.") + *m_accountId);
        if (token && APIClient::isExpiringSoon(*token, kTokenMargin))
            token.reset();
        co_return token;
    }
    co_return co_await APIClient::shared().freshAccessToken();
}

QCoro::Task<> ChatService::openWebSocketTask(quint64 generation, bool reopening) {
    QPointer<ChatService> self(this);
    const std::optional<QString> token = co_await socketToken();
    // A disconnect() or a newer opening while the token was awaited wins.
    if (!self || generation != m_generation || !m_shouldReconnect)
        co_return;
    if (!token) {
        Log::ws().error(QStringLiteral("WS: no valid token, scheduling retry"));
        scheduleReconnect(kRetryDelay);
        if (reopening)
            fetchChatsWithoutSocket();
        co_return;
    }
    // At start the TLS settings may still be built on a worker thread: they
    // are waited for here rather than on the window's thread.
    if (const QFuture<void> tls = Network::tlsPrepared(); !tls.isFinished()) {
        co_await tls;
        if (!self || generation != m_generation || !m_shouldReconnect)
            co_return;
    }
    // Replacing an open socket leaves a moment without one, like a loss.
    if (m_socket && m_socketOpen && !m_socketLost) {
        m_catchUpOwed = true;
        m_behind = true;
    }
    releaseSocket(true);

    auto* socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    socket->setSslConfiguration(Network::sslConfiguration());
    // A frame or message past these sizes closes the socket (1009) before
    // its bytes are held; the usual reconnection follows.
    socket->setMaxAllowedIncomingFrameSize(kMaxIncomingBytes);
    socket->setMaxAllowedIncomingMessageSize(kMaxIncomingBytes);
    m_socket = socket;
    m_socketReopening = reopening;
    m_socketOpen = false;
    m_socketLost = false;
    m_closeFrameReceived = false;
    m_pendingFrames.clear();
    attachSocket(socket, generation);

    QNetworkRequest request{QUrl(Config::socketUrl(), QUrl::StrictMode)};
    QWebSocketHandshakeOptions options;
    options.setSubprotocols({*token});
    socket->open(request, options);

    // Connected once the handshake is done (onSocketOpened).
    startPing();
    emit socketStarted();
}

void ChatService::attachSocket(QWebSocket* socket, quint64 generation) {
    Q_UNUSED(generation);
    // Every signal is checked against the current socket: a replaced socket's
    // late reports change nothing.
    QObject::connect(socket, &QWebSocket::connected, this, [this, socket] {
        if (socket == m_socket)
            onSocketOpened(socket);
    });
    QObject::connect(socket, &QWebSocket::textMessageReceived, this, [this, socket](const QString& text) {
        if (socket == m_socket)
            handleWSJSON(text);
    });
    QObject::connect(socket, &QWebSocket::binaryMessageReceived, this, [this, socket](const QByteArray& data) {
        if (socket != m_socket)
            return;
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = decoder(data);
        if (decoder.hasError())
            return;  // not UTF-8 text: dropped
        handleWSJSON(text);
    });
    // Closing starts either with a close frame from the service or with our
    // own close(); our own sockets are detached before we close them, so on
    // the current socket it means a close frame arrived. A dropped connection
    // reports no closing at all (and QWebSocket then still says 1000).
    QObject::connect(socket, &QWebSocket::aboutToClose, this, [this, socket] {
        if (socket == m_socket)
            m_closeFrameReceived = true;
    });
    QObject::connect(socket, &QWebSocket::disconnected, this, [this, socket] {
        if (socket == m_socket)
            onSocketLost(socket);
    });
    // A refused handshake (401, say) reports an error but no disconnection:
    // the socket would stay "connecting" for good.
    QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, [this, socket] {
        if (socket != m_socket || m_socketOpen || m_socketLost)
            return;
        onSocketLost(socket);
        socket->abort();
    });
}

void ChatService::releaseSocket(bool sendClose) {
    QWebSocket* socket = m_socket;
    m_socket = nullptr;
    m_socketOpen = false;
    m_socketLost = false;
    m_pendingFrames.clear();
    if (!socket)
        return;
    socket->disconnect(this);
    if (sendClose && socket->state() != QAbstractSocket::UnconnectedState)
        socket->close(QWebSocketProtocol::CloseCodeGoingAway);
    socket->deleteLater();
}

void ChatService::onSocketOpened(QWebSocket* socket) {
    m_socketOpen = true;
    ++m_socketOpenings;
    const QList<QString> frames = std::exchange(m_pendingFrames, {});
    for (const QString& text : frames)
        socket->sendTextMessage(text);
    setConnected(true);
    // From here on the service pushes every new message; what it stored while
    // there was no socket comes from a chat list fetch sent now (one that
    // started before may have been answered before those messages).
    if (std::exchange(m_catchUpOwed, false))
        refetchChatsLater();
}

void ChatService::onSocketLost(QWebSocket* socket) {
    if (m_socketLost)
        return;
    // A refused handshake also reports a closing (with 1000): only a socket
    // that was open can have had a close frame.
    const int code = m_socketOpen && m_closeFrameReceived ? receivedCloseCode(*socket) : 0;
    const bool neverOpened = !m_socketOpen;
    m_socketLost = true;
    m_socketOpen = false;
    m_pendingFrames.clear();
    m_catchUpOwed = true;
    m_behind = true;
    QString why = socket->errorString();
    if (why.isEmpty() || socket->error() == QAbstractSocket::UnknownSocketError)
        why = m_closeFrameReceived ? QStringLiteral("The connection was closed") : QStringLiteral("The connection was lost");
    Log::ws().error(QStringLiteral("WS receive error: %1").arg(why));
    setConnected(false);
    handleWSDisconnect(code);
    // A reopening whose handshake failed (refused, no connection).
    if (neverOpened && m_socketReopening)
        fetchChatsWithoutSocket();
}

// Close codes of the service: 1000 asks the client to stay closed; 1012 says
// the service restarts and is back at once; 1001 says it goes away (it stops,
// or restarts without saying so): it is tried again at the usual pace, so the
// socket comes back once the service does.
void ChatService::handleWSDisconnect(int code) {
    if (code == 1000) {
        Log::ws().error(QStringLiteral("WS: normal close (%1), not reconnecting").arg(code));
    } else if (code == 1012) {
        Log::ws().error(QStringLiteral("WS: close code 1012 (service restart), reconnecting..."));
        scheduleReconnect(kRestartDelay);
    } else if (code == 1001 && m_shouldReconnect) {
        Log::ws().error(QStringLiteral("WS: service going away (1001), reconnecting..."));
        scheduleReconnect(kRetryDelay);
    } else if (m_shouldReconnect) {
        Log::ws().error(QStringLiteral("WS: unexpected close (%1), reconnecting...").arg(code));
        scheduleReconnect(kRetryDelay);
    } else {
        Log::ws().error(QStringLiteral("WS: close (%1), reconnect disabled").arg(code));
    }
}

void ChatService::scheduleReconnect(double delaySeconds) {
    if (m_reconnectTimer) {
        m_reconnectTimer->stop();
        m_reconnectTimer->deleteLater();
    }
    // The chat list is fetched once the new socket has opened (onSocketOpened),
    // or at once when it cannot open (fetchChatsWithoutSocket).
    m_reconnectTimer = Clock::singleShot(delaySeconds, this, [this] {
        m_reconnectTimer = nullptr;
        openWebSocket(/*reopening=*/true);
    });
}

void ChatService::startPing() {
    stopPing();
    m_pingTimer = new QTimer(this);
    m_pingTimer->setTimerType(Qt::PreciseTimer);
    m_pingTimer->setInterval(Clock::scaledMs(kPingInterval));
    QObject::connect(m_pingTimer, &QTimer::timeout, this, [this] {
        if (m_socket)
            writeText(QStringLiteral("{\"type\":\"ping\"}"));
    });
    m_pingTimer->start();
}

void ChatService::stopPing() {
    if (m_pingTimer) {
        m_pingTimer->stop();
        m_pingTimer->deleteLater();
        m_pingTimer = nullptr;
    }
}

void ChatService::sendFrame(const QJsonObject& frame) {
    if (!m_socket)
        return;
    writeText(QString::fromUtf8(Json::compact(frame)));
}

void ChatService::writeText(const QString& text) {
    if (!m_socket || m_socketLost)
        return;  // a lost socket takes nothing; the outbox's timers cover sends
    if (!m_socketOpen) {
        m_pendingFrames.append(text);  // written once the handshake is done
        return;
    }
    m_socket->sendTextMessage(text);
}
