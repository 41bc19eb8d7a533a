#pragma once
#include <QFuture>
#include <QNetworkAccessManager>
#include <QSslConfiguration>

class QNetworkReply;

// The behaviour every network manager of the process shares: each request it
// creates trusts the extra CA the build names, and a request that still
// addresses the media storage host is served from the service host's
// "/media/" path instead (see MediaURL).
class NetworkAccessManager : public QNetworkAccessManager {
    Q_OBJECT
public:
    using QNetworkAccessManager::QNetworkAccessManager;

protected:
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& request, QIODevice* outgoingData) override;
};

// A manager for media from other people: message media and files, the image
// cache's pictures, QML images. It keeps connections of its own, so however
// many slow bodies it carries, the service's requests (Network::manager())
// never wait for a connection behind them. Every reply it makes:
// - follows a redirect only to one of the service's own media files on the
//   service host (MediaURL::isServiceMedia; never the storage host itself,
//   which a redirect would reach without the rewrite); any other redirect
//   ends the reply;
// - ends when less than kProgressFloorBytes arrives in kStallSeconds (scaled
//   by the clock helper): the time is counted from the moment its request
//   goes out and starts again when the answer's headers come and each time
//   the body has brought that many bytes more, so a slow body that keeps
//   coming completes, a body that stops or trickles ends, and a request
//   waiting for one of the manager's connections is not ended for the wait;
// - ends, however it keeps coming, when its body has not arrived within
//   kOverallSeconds and a second more for every kOverallBytesPerSecond of its
//   size (the size announced, else what has arrived so far), counted from
//   the moment its request goes out (scaled by the clock helper): a body
//   that crawls just above the floor does not hold its connection for ever.
// A reply ended for any of these reasons says why (Network::mediaFailure)
// and the reason is logged.
class MediaNetworkAccessManager : public NetworkAccessManager {
    Q_OBJECT
public:
    static constexpr double kStallSeconds = 60.0;
    // Some 140 bytes a second: far below any network that can carry a voice
    // note, far above a body sent a byte at a time.
    static constexpr qint64 kProgressFloorBytes = 8 * 1024;
    // Twice the stall time, and 32 kbit/s (half of what a voice note is
    // recorded at) for the body.
    static constexpr double kOverallSeconds = 2 * kStallSeconds;
    static constexpr qint64 kOverallBytesPerSecond = 4 * 1024;
    using NetworkAccessManager::NetworkAccessManager;

protected:
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& request, QIODevice* outgoingData) override;

private:
    static bool followsRedirectTo(const QUrl& target);
};

namespace Network {
// The service's requests (REST, uploads).
QNetworkAccessManager& manager();
// The kinds of message media fetched by address, each on connections of its
// own (a manager each): bodies of one kind that stall or crawl take at most
// that kind's connections, and the other kinds still start.
enum class MediaLane { Voice, Music, Files };
// The media manager of that kind (MediaDownload, FileTransfer); made on first
// use, on the main thread.
QNetworkAccessManager& mediaManager(MediaLane lane);
// Why a media manager ended a reply itself (a stalled transfer, a refused
// redirect); empty when it did not.
QString mediaFailure(const QNetworkReply* reply);
// TLS settings of every client connection (REST, socket): the system's CAs
// plus the build's extra CA, when one is named.
QSslConfiguration sslConfiguration();
// Builds those settings on a worker thread (loading the TLS library and the
// CAs takes a while), so that a start's first connection finds them ready
// instead of building them on the window's thread. Once per process.
void prepareTls();
// Finished once the settings asked for by prepareTls() are built (at once
// when it was never called).
QFuture<void> tlsPrepared();
}  // namespace Network
