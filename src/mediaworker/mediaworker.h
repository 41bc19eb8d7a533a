#pragma once
#include <QCborMap>
#include <QObject>
#include <QSocketNotifier>
#include <QElapsedTimer>
#include <QTimer>
#include <map>
#include <memory>

#include "media/mediawire.h"

class GstPlayback;

// The media process's side of the conversation (MediaWire): it takes jobs
// on a file's bytes from the application, one at a time, and answers with
// small bounded results: a waveform's levels, a song's title, artist and
// cover scaled to the tile, or a playback it plays on the output the
// application names and drives under its commands. It reads nothing else
// and ends when the application closes its end of the socket.
class MediaWorker : public QObject {
    Q_OBJECT
public:
    explicit MediaWorker(int socketFd, QObject* parent = nullptr);
    ~MediaWorker() override;

    // How often a playing playback tells where it is; until its sound has
    // begun to flow, far more often, so that the first sound is known at once.
    static constexpr int kTickMs = 50;
    static constexpr int kStartingTickMs = 1;
    static constexpr int kStartingMs = 1000;  // past this, a start is told at the usual pace
    // No file handed over is larger.
    static constexpr qint64 kMaxFileBytes = 128LL * 1024 * 1024;

private:
    void readable();
    void handle(const QCborMap& frame, int fd);
    void levels(const QCborMap& frame, int fd);
    void tags(const QCborMap& frame, int fd);
    void prepare(const QCborMap& frame, int fd);
    void command(const QCborMap& frame);
    void tick();
    void send(const QCborMap& frame);
    void leave();

    struct Play {
        std::unique_ptr<GstPlayback> playback;
        qint64 seq = 0;  // the last command applied, echoed with the position
        double from = -1;  // where it was when last set playing; -1 once its sound flows
        QElapsedTimer since;  // set playing
    };
    std::unique_ptr<MediaWire::Channel> m_channel;
    QSocketNotifier m_read;
    QSocketNotifier m_write;
    std::map<qint64, Play> m_plays;
    QTimer m_ticks;
};
