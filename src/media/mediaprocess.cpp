#include "media/mediaprocess.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCborArray>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QPromise>
#include <QPointer>
#include <QSocketNotifier>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>

#include "media/audiokind.h"
#include "media/medialaunch.h"
#include "media/mediapaths.h"
#include "media/mediawire.h"
#include "platform/clock.h"
#include "platform/log.h"

namespace {
const char* laneName(MediaProcess::Lane lane) {
    switch (lane) {
    case MediaProcess::Lane::Levels:
        return "waveform";
    case MediaProcess::Lane::Tags:
        return "tags";
    case MediaProcess::Lane::Play:
        return "playback";
    }
    return "?";
}

// The exit status the media process gives when it ran out of memory.
constexpr int kExitMemory = 3;
// How often a busy lane's process has its memory looked at.
constexpr int kWatchMs = 100;

// A title or an artist as the window shows it: the media process cuts them
// short already; this process does not rely on it.
constexpr int kMaxTextChars = 256;
std::optional<QString> shortText(const QCborValue& value) {
    if (!value.isString())
        return std::nullopt;
    QString text = value.toString();
    if (text.size() > kMaxTextChars)
        text.truncate(text.at(kMaxTextChars - 1).isHighSurrogate() ? kMaxTextChars - 1 : kMaxTextChars);
    text = text.trimmed();
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

double numberOf(const QCborMap& frame, const char* key) {
    const QCborValue v = frame.value(QLatin1String(key));
    const double d = v.isDouble() ? v.toDouble() : v.isInteger() ? double(v.toInteger()) : 0.0;
    return std::isfinite(d) && d > 0 ? d : 0.0;
}

// A cover as the media process hands it: raw pixels of a picture no larger
// than a cover is shown. Anything else is no cover.
QImage coverOf(const QCborMap& frame) {
    constexpr qint64 kMaxSide = 4 * 48 * 3;
    const qint64 w = frame.value(QStringLiteral("width")).toInteger();
    const qint64 h = frame.value(QStringLiteral("height")).toInteger();
    const QByteArray pixels = frame.value(QStringLiteral("pixels")).toByteArray();
    if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide || pixels.size() != w * h * 4)
        return {};
    QImage image(int(w), int(h), QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < int(h); ++y)
        std::memcpy(image.scanLine(y), pixels.constData() + qsizetype(y) * w * 4, size_t(w * 4));
    return image;
}
}  // namespace

struct MediaProcess::Lane_ {
    Lane which = Lane::Levels;
    QProcess* process = nullptr;
    std::unique_ptr<MediaWire::Channel> channel;
    QSocketNotifier* readNote = nullptr;
    QSocketNotifier* writeNote = nullptr;
    // Jobs handed to the process and not done, by id; jobs waiting their turn.
    std::map<qint64, Job> running;
    std::deque<Job> waiting;
    QTimer idle;
    QTimer watch;
    QElapsedTimer heard;  // since the process last said anything
    // Why this side ended the process (a deadline, its memory), if it did.
    QString endedBecause;
};

MediaProcess& MediaProcess::shared() {
    static MediaProcess* const instance = new MediaProcess;
    return *instance;
}

MediaProcess::MediaProcess() {
    for (int i = 0; i < kLanes; ++i) {
        auto lane = std::make_unique<Lane_>();
        lane->which = Lane(i);
        lane->idle.setSingleShot(true);
        connect(&lane->idle, &QTimer::timeout, this, [this, which = Lane(i)] {
            Lane_& l = this->lane(which);
            if (l.running.empty() && l.waiting.empty())
                endProcess(which, QString(), false);
        });
        lane->watch.setInterval(kWatchMs);
        connect(&lane->watch, &QTimer::timeout, this, [this, which = Lane(i)] { watch(which); });
        m_lanes[size_t(i)] = std::move(lane);
    }
    // Quitting ends the media processes at once; should this process die,
    // the system ends them (see startProcess).
    const auto quit = [] {
        MediaProcess& self = MediaProcess::shared();
        self.m_quitting = true;
        self.endAll();
    };
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, quit);
    qAddPostRoutine(quit);
}

MediaProcess::~MediaProcess() { endAll(); }

QString MediaProcess::fileKey(const QString& urlString) {
    const std::optional<QUrl> url = MediaPaths::fetchable(urlString);
    return url ? url->toString(QUrl::FullyEncoded) : urlString;
}

QString MediaProcess::workerPath() const {
    const QString here = QCoreApplication::applicationDirPath();
    for (const QString& candidate :
         {here + QStringLiteral("/brelo-media"), here + QStringLiteral("/../") + QStringLiteral(BRELO_MEDIA_PROCESS_INSTALLED),
          QStringLiteral(BRELO_MEDIA_PROCESS_BUILT)}) {
        const QFileInfo info(candidate);
        if (info.isFile() && info.isExecutable())
            return info.absoluteFilePath();
    }
    return {};
}

qint64 MediaProcess::processId(Lane which) const {
    const Lane_& l = lane(which);
    return l.process ? MediaLaunch::workerPid(l.process->processId()) : 0;
}

void MediaProcess::refuse(const QString& fileKey, const QString& why) {
    if (m_failures.contains(fileKey))
        return;
    m_failures.insert(fileKey, why);
    emit fileFailed(fileKey, why);
}

MediaBytes MediaProcess::handOver(const QString& fileKey, const QByteArray& bytes, QString* why) {
    const AudioKind::Verdict kind = AudioKind::of(bytes);
    if (!kind.allowed()) {
        const QString refused = QStringLiteral("not audio (%1)").arg(kind.refusal);
        refuse(fileKey, refused);
        if (why)
            *why = refused;
        return {};
    }
    MediaBytes out = MediaBytes::fromBytes(bytes);
    if (out.isNull()) {
        Log::ui().error(QStringLiteral("MediaProcess: no memory to hand a file over"));
        if (why)
            *why = QStringLiteral("no memory");
    }
    return out;
}

// Whether a job that ended so says something of its file: not when the
// process was ended from here, nor when none could be started.
static bool isFilesFault(const QString& why) {
    return why != QLatin1String("ended") && why != QLatin1String("the media process could not be started");
}

qint64 MediaProcess::submit(Job job) {
    job.id = m_nextJob++;
    const qint64 id = job.id;
    // Nothing new starts while the application quits.
    if (m_quitting) {
        job.onLost(QStringLiteral("ended"));
        return id;
    }
    const Lane which = job.lane;
    lane(which).waiting.push_back(std::move(job));
    pump(which);
    return id;
}

// Hands the next waiting job to the lane's process, starting one when none
// runs; a lane of one job at a time waits for the job before it.
void MediaProcess::pump(Lane which) {
    Lane_& l = lane(which);
    while (!l.waiting.empty() && (which == Lane::Play || l.running.empty())) {
        if (!l.process && !startProcess(which)) {
            std::deque<Job> failed;
            failed.swap(l.waiting);
            for (Job& job : failed)
                job.onLost(QStringLiteral("the media process could not be started"));
            return;
        }
        Job job = std::move(l.waiting.front());
        l.waiting.pop_front();
        QCborMap frame = job.frame;
        frame.insert(QStringLiteral("job"), job.id);
        job.started = true;
        job.sentAt.start();
        const int fd = job.bytes.fd();
        const qint64 id = job.id;
        l.running.emplace(id, std::move(job));
        ++m_jobsStarted;
        send(which, frame, fd);
    }
    l.idle.stop();
    if (!l.running.empty() && !l.watch.isActive())
        l.watch.start();
    armIdle(which);
}

void MediaProcess::armIdle(Lane which) {
    Lane_& l = lane(which);
    if (l.process && l.running.empty() && l.waiting.empty())
        l.idle.start(Clock::scaledMs(kIdleSeconds));
}

bool MediaProcess::startProcess(Lane which) {
    Lane_& l = lane(which);
    const QString program = workerPath();
    if (program.isEmpty()) {
        Log::ui().error(QStringLiteral("MediaProcess: no media process to start"));
        return false;
    }
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        Log::ui().error(QStringLiteral("MediaProcess: no socket for the media process"));
        return false;
    }
    const int theirs = ends[1];
    auto* process = new QProcess(this);
    process->setProgram(program);
    process->setArguments({QStringLiteral("--lane"), QLatin1String(laneName(which))});
    // Nothing of this process's goes along but the socket (MediaLaunch).
    MediaLaunch::prepare(process, theirs, {kAddressSpaceBytes, kOpenFiles});
    connect(process, &QProcess::finished, this, [this, which, process](int code, QProcess::ExitStatus status) {
        Lane_& l = lane(which);
        if (l.process != process) {
            process->deleteLater();
            return;
        }
        QString why = l.endedBecause;
        if (why.isEmpty()) {
            if (status == QProcess::CrashExit)
                why = QStringLiteral("crashed (signal %1)").arg(code);
            else if (code == kExitMemory)
                why = QStringLiteral("memory");
            else
                why = QStringLiteral("crashed (exit %1)").arg(code);
        }
        processEnded(which, why);
        process->deleteLater();
    });
    connect(process, &QProcess::errorOccurred, this, [this, which, process](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart || lane(which).process != process)
            return;
        Log::ui().error(QStringLiteral("MediaProcess: the media process could not be started"));
        processEnded(which, QStringLiteral("the media process could not be started"));
        process->deleteLater();
    });
    // Known as the lane's process before it starts: a start that fails at
    // once is told to the handlers above.
    l.process = process;
    l.endedBecause.clear();
    l.channel = std::make_unique<MediaWire::Channel>(ends[0]);
    l.heard.start();
    l.readNote = new QSocketNotifier(ends[0], QSocketNotifier::Read, this);
    connect(l.readNote, &QSocketNotifier::activated, this, [this, which] { readable(which); });
    l.writeNote = new QSocketNotifier(ends[0], QSocketNotifier::Write, this);
    l.writeNote->setEnabled(false);
    connect(l.writeNote, &QSocketNotifier::activated, this, [this, which] {
        Lane_& lane = this->lane(which);
        if (lane.channel && !lane.channel->flush())
            endProcess(which, QStringLiteral("crashed (its socket broke)"), true);
        else if (lane.writeNote)
            lane.writeNote->setEnabled(lane.channel && lane.channel->hasQueued());
    });
    process->start();
    ::close(theirs);
    MediaLaunch::started(process);
    return true;
}

void MediaProcess::send(Lane which, const QCborMap& frame, int fd) {
    Lane_& l = lane(which);
    if (!l.channel)
        return;
    if (!l.channel->send(frame, fd)) {
        endProcess(which, QStringLiteral("crashed (its socket broke)"), true);
        return;
    }
    // It answers every frame: its silence is counted from here.
    l.heard.start();
    if (l.writeNote)
        l.writeNote->setEnabled(l.channel->hasQueued());
}

void MediaProcess::readable(Lane which) {
    Lane_& l = lane(which);
    if (!l.channel)
        return;
    const bool open = l.channel->receive();
    l.heard.start();
    while (l.channel) {
        std::optional<std::pair<QCborMap, int>> frame = l.channel->take();
        if (!frame)
            break;
        if (frame->second >= 0)
            ::close(frame->second);  // the media process passes none
        const qint64 id = frame->first.value(QStringLiteral("job")).toInteger();
        auto it = l.running.find(id);
        if (it == l.running.end())
            continue;
        // A playback's deadline is its preparation's; once it has answered,
        // it lasts as long as it plays.
        if (which == Lane::Play)
            it->second.needsDeadline = false;
        // A handler may end the job, start others or end the process.
        std::function<bool(const QCborMap&)> handler = it->second.onFrame;
        if (handler(frame->first))
            finishJob(which, id);
    }
    if (!open && l.channel) {
        // The process closed its end: it is ending; its exit says why.
        delete l.readNote;
        l.readNote = nullptr;
    }
}

void MediaProcess::finishJob(Lane which, qint64 id) {
    Lane_& l = lane(which);
    l.running.erase(id);
    if (l.running.empty())
        l.watch.stop();
    pump(which);
}

// Looks at a busy process: its memory, how long its job has run, whether a
// playing playback still speaks.
void MediaProcess::watch(Lane which) {
    Lane_& l = lane(which);
    if (!l.process || l.running.empty()) {
        l.watch.stop();
        return;
    }
    // Between its start and the media program's, the new process still
    // shares this one's memory: only the media program's own is looked at
    // (in a pid namespace of its own, the child of the process started).
    const qint64 pid = MediaLaunch::workerPid(l.process->processId());
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    const bool started = comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "brelo-media";
    QFile statm(QStringLiteral("/proc/%1/statm").arg(pid));
    if (started && statm.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> fields = statm.readAll().split(' ');
        if (fields.size() >= 3) {
            const qint64 page = ::sysconf(_SC_PAGESIZE);
            // Resident, less what is shared (libraries, and the files read, which live in this process's memory).
            const qint64 own = (fields[1].toLongLong() - fields[2].toLongLong()) * page;
            if (own > m_memoryBytes[size_t(which)]) {
                endProcess(which, QStringLiteral("memory"), true);
                return;
            }
        }
    }
    bool late = false;
    for (const auto& [id, job] : l.running)
        late = late || (job.needsDeadline && job.sentAt.hasExpired(m_deadlineMs[size_t(which)]));
    // A playing playback tells its position many times a second.
    if (!late && l.heard.hasExpired(kPlayingSilenceMs))
        for (const auto& [id, job] : l.running)
            late = late || (job.speaking && job.speaking());
    if (late)
        endProcess(which, QStringLiteral("deadline"), true);
}

// Ends a lane's process: killed at once for a deadline or its memory (its
// jobs fail with that reason), or asked to leave when idle (by closing its
// end of the socket, which it reads as the end).
void MediaProcess::endProcess(Lane which, const QString& why, bool kill) {
    Lane_& l = lane(which);
    if (!l.process)
        return;
    if (kill) {
        l.endedBecause = why;
        ::kill(pid_t(l.process->processId()), SIGKILL);
        // Its jobs are over now; the process's exit is only tidied up after.
        processEnded(which, why);
        return;
    }
    QProcess* process = l.process;
    processEnded(which, why);
    Q_UNUSED(process);
}

// The lane's process is gone (or going): its jobs end with the reason, and
// whatever waits starts a new one.
void MediaProcess::processEnded(Lane which, const QString& why) {
    Lane_& l = lane(which);
    if (!l.process)
        return;
    QProcess* process = l.process;
    l.process = nullptr;
    // The process object goes once the process has ended (its exit handler);
    // one that never started goes now.
    disconnect(process, &QProcess::errorOccurred, this, nullptr);
    if (process->state() == QProcess::NotRunning)
        process->deleteLater();
    delete l.readNote;
    l.readNote = nullptr;
    delete l.writeNote;
    l.writeNote = nullptr;
    l.channel.reset();
    l.watch.stop();
    l.idle.stop();
    loseJobs(which, why);
    pump(which);
}

void MediaProcess::loseJobs(Lane which, const QString& why) {
    Lane_& l = lane(which);
    std::map<qint64, Job> lost;
    lost.swap(l.running);
    for (auto& [id, job] : lost) {
        Log::ui().error(QStringLiteral("MediaProcess: %1 job ended: %2").arg(QLatin1String(laneName(which)), why));
        job.onLost(why);
    }
}

void MediaProcess::endAll() {
    for (int i = 0; i < kLanes; ++i) {
        Lane_& l = lane(Lane(i));
        l.waiting.clear();
        if (!l.process)
            continue;
        QProcess* process = l.process;
        ::kill(pid_t(process->processId()), SIGKILL);
        l.endedBecause = QStringLiteral("ended");
        processEnded(Lane(i), QStringLiteral("ended"));
    }
}

QFuture<MediaProcess::LevelsResult> MediaProcess::levels(const QString& fileKey, const MediaBytes& bytes, int buckets) {
    auto promise = std::make_shared<QPromise<LevelsResult>>();
    promise->start();
    QFuture<LevelsResult> future = promise->future();
    auto fulfil = [promise](LevelsResult result) {
        promise->addResult(std::move(result));
        promise->finish();
    };
    if (const QString failed = failure(fileKey); !failed.isEmpty()) {
        fulfil(LevelsResult{false, {}, 0, failed});
        return future;
    }
    Job job;
    job.lane = Lane::Levels;
    job.fileKey = fileKey;
    job.bytes = bytes;
    job.frame = {{QStringLiteral("t"), QStringLiteral("levels")}, {QStringLiteral("buckets"), buckets}};
    job.onFrame = [this, fileKey, fulfil](const QCborMap& frame) {
        LevelsResult result;
        const QCborArray levels = frame.value(QStringLiteral("levels")).toArray();
        // At most a few hundred levels, each within 0...1.
        if (!levels.isEmpty() && levels.size() <= 1024) {
            result.ok = true;
            for (const QCborValue& v : levels)
                result.levels.append(float(std::clamp(v.toDouble(), 0.0, 1.0)));
            result.seconds = numberOf(frame, "seconds");
        } else {
            result.error = frame.value(QStringLiteral("error")).toString().left(200);
            if (result.error.isEmpty())
                result.error = QStringLiteral("no levels");
            Log::ui().error(QStringLiteral("MediaProcess: waveform job ended: %1").arg(result.error));
            refuse(fileKey, result.error);
        }
        fulfil(std::move(result));
        return true;
    };
    job.onLost = [this, fileKey, fulfil](const QString& why) {
        if (isFilesFault(why))
            refuse(fileKey, why);
        fulfil(LevelsResult{false, {}, 0, why});
    };
    submit(std::move(job));
    return future;
}

MediaProcess::TagsJob MediaProcess::tags(const QString& fileKey, const MediaBytes& bytes, int coverBudgetMs) {
    auto info = std::make_shared<QPromise<InfoResult>>();
    auto cover = std::make_shared<QPromise<QImage>>();
    info->start();
    cover->start();
    TagsJob out{info->future(), cover->future()};
    auto tell = [info](InfoResult result) {
        if (info->future().isFinished())
            return;
        info->addResult(std::move(result));
        info->finish();
    };
    auto show = [cover](QImage image) {
        cover->addResult(std::move(image));
        cover->finish();
    };
    if (const QString failed = failure(fileKey); !failed.isEmpty()) {
        tell(InfoResult{false, std::nullopt, std::nullopt, failed});
        show(QImage());
        return out;
    }
    Job job;
    job.lane = Lane::Tags;
    job.fileKey = fileKey;
    job.bytes = bytes;
    job.frame = {{QStringLiteral("t"), QStringLiteral("tags")}, {QStringLiteral("coverBudgetMs"), coverBudgetMs}};
    job.onFrame = [tell, show](const QCborMap& frame) {
        const QString type = frame.value(QStringLiteral("t")).toString();
        if (type == QLatin1String("info")) {
            tell(InfoResult{true, shortText(frame.value(QStringLiteral("title"))),
                            shortText(frame.value(QStringLiteral("artist"))), QString()});
            return false;
        }
        show(coverOf(frame));
        return true;
    };
    job.onLost = [this, fileKey, tell, show](const QString& why) {
        if (isFilesFault(why))
            refuse(fileKey, why);
        tell(InfoResult{false, std::nullopt, std::nullopt, why});
        show(QImage());
    };
    submit(std::move(job));
    return out;
}

std::unique_ptr<RemotePlayback> MediaProcess::prepare(const QString& fileKey, const MediaBytes& bytes,
                                                      const QString& sinkDescription) {
    std::unique_ptr<RemotePlayback> playback(new RemotePlayback);
    RemotePlayback* p = playback.get();
    if (const QString failed = failure(fileKey); !failed.isEmpty()) {
        QMetaObject::invokeMethod(p, [p, failed] { emit p->prepared(false, failed, false); }, Qt::QueuedConnection);
        p->m_ended = true;
        return playback;
    }
    Job job;
    job.lane = Lane::Play;
    job.fileKey = fileKey;
    job.bytes = bytes;
    job.frame = {{QStringLiteral("t"), QStringLiteral("prepare")}, {QStringLiteral("sink"), sinkDescription}};
    QPointer<RemotePlayback> guard(p);
    job.onFrame = [guard](const QCborMap& frame) { return !guard || guard->onFrame(frame); };
    job.speaking = [guard] { return guard && guard->m_ready && !guard->m_ended && guard->m_playing; };
    job.onLost = [this, fileKey, guard](const QString& why) {
        if (isFilesFault(why))
            refuse(fileKey, why);
        if (guard)
            guard->onLost(why);
    };
    p->m_job = submit(std::move(job));
    return playback;
}

RemotePlayback::~RemotePlayback() {
    if (m_ended || m_job == 0)
        return;
    MediaProcess& process = MediaProcess::shared();
    MediaProcess::Lane_& lane = process.lane(MediaProcess::Lane::Play);
    if (lane.running.count(m_job)) {
        process.send(MediaProcess::Lane::Play, {{QStringLiteral("t"), QStringLiteral("release")}, {QStringLiteral("job"), m_job}});
        process.finishJob(MediaProcess::Lane::Play, m_job);
    } else {
        for (auto it = lane.waiting.begin(); it != lane.waiting.end(); ++it)
            if (it->id == m_job) {
                lane.waiting.erase(it);
                break;
            }
    }
}

void RemotePlayback::command(const char* type, const QCborMap& extra) {
    if (m_ended || !m_ready)
        return;
    QCborMap frame = extra;
    frame.insert(QStringLiteral("t"), QLatin1String(type));
    frame.insert(QStringLiteral("job"), m_job);
    frame.insert(QStringLiteral("seq"), ++m_seq);
    MediaProcess::shared().send(MediaProcess::Lane::Play, frame);
}

void RemotePlayback::play() {
    if (!m_ready || m_ended)
        return;
    m_playing = true;
    command("play");
}

void RemotePlayback::pause() {
    m_playing = false;
    command("pause");
}

void RemotePlayback::setPosition(double seconds) {
    if (m_ended)
        return;
    m_position = std::max(0.0, seconds);
    command("seek", {{QStringLiteral("seconds"), m_position}});
}

void RemotePlayback::setRate(double rate) {
    if (!(rate > 0) || rate == m_rate)
        return;
    m_rate = rate;
    command("rate", {{QStringLiteral("rate"), rate}});
}

void RemotePlayback::setVolume(double volume) { command("volume", {{QStringLiteral("volume"), volume}}); }

bool RemotePlayback::onFrame(const QCborMap& frame) {
    const QString type = frame.value(QStringLiteral("t")).toString();
    if (type == QLatin1String("prepared")) {
        const bool ok = frame.value(QStringLiteral("ok")).toBool();
        m_ready = ok;
        m_duration = numberOf(frame, "duration");
        if (!ok) {
            m_ended = true;
            emit prepared(false, frame.value(QStringLiteral("error")).toString().left(300),
                          frame.value(QStringLiteral("noOutput")).toBool());
            return true;
        }
        emit prepared(true, QString(), false);
        return false;
    }
    if (type == QLatin1String("position")) {
        // Positions from before the last command this side sent are stale.
        if (frame.value(QStringLiteral("seq")).toInteger() >= m_seq && !m_ended) {
            m_position = numberOf(frame, "position");
            m_furthest = std::max(m_furthest, m_position);
        }
        if (const double d = numberOf(frame, "duration"); d > 0)
            m_duration = d;
        return false;
    }
    if (type == QLatin1String("finished")) {
        if (m_ended)
            return false;
        m_ended = true;
        m_playing = false;
        // Played to its end: its length is where it got to, whatever its
        // engine estimated.
        if (m_furthest > 0)
            m_duration = m_furthest;
        if (m_duration > 0)
            m_position = m_duration;
        emit finished(frame.value(QStringLiteral("error")).toString().left(300));
        return false;  // released by its owner
    }
    return false;
}

void RemotePlayback::onLost(const QString& why) {
    if (m_ended)
        return;
    const bool wasReady = m_ready;
    m_ended = true;
    m_playing = false;
    m_job = 0;
    if (wasReady)
        emit finished(why);
    else
        emit prepared(false, why, false);
}
