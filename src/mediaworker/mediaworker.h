#pragma once
#include <QObject>
#include <QSocketNotifier>
#include <map>
#include <memory>
#include <optional>

#include "media/mediawire.h"

class PcmStream;

// The media process's side of the conversation (MediaWire): it takes jobs
// on a file's bytes from the application, one at a time, and answers with
// small bounded results: a waveform's levels, a song's title, artist and
// cover scaled to the tile, or a track's sound decoded to raw samples, sent
// only as far ahead as the application has asked for (it plays them). It
// reads nothing else and ends when the application closes its end of the
// socket.
class MediaWorker : public QObject {
    Q_OBJECT
public:
    explicit MediaWorker(int socketFd, QObject* parent = nullptr);
    ~MediaWorker() override;

    // No file handed over is larger.
    static constexpr qint64 kMaxFileBytes = MediaWire::kMaxFileBytes;

private:
    void readable();
    void handle(const MediaWire::Message& message, int fd);
    void levels(const MediaWire::Levels& job, int fd);
    void tags(const MediaWire::Tags& job, int fd);
    void prepare(const MediaWire::Prepare& job, int fd);
    // Sends what a playback has decoded, as far as its credit goes.
    void stream(qint64 job);
    void send(const MediaWire::Message& message);
    void leave();

    struct Play {
        std::unique_ptr<PcmStream> stream;
        quint32 epoch = 0;
        qint64 credit = 0;  // bytes it may have sent in all
        qint64 sent = 0;
        bool ended = false;  // its end was told for this epoch
        double length = 0;   // the length last told
        bool prepared = false;  // its Prepared was sent
        // The track's measured length, while it waits for Prepared to go first.
        std::optional<double> measured;
    };
    std::unique_ptr<MediaWire::Channel> m_channel;
    QSocketNotifier m_read;
    QSocketNotifier m_write;
    std::map<qint64, Play> m_plays;
};
