#include "media/mediaprocess.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QPointer>
#include <QProcess>
#include <QPromise>
#include <QSaveFile>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QThreadPool>
#include <QtConcurrent>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <set>

#include "media/audiokind.h"
#include "media/medialaunch.h"
#include "media/mediapaths.h"
#include "media/pcmplayout.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/privatefiles.h"

namespace {
using MediaWire::Failure;

// The exit status the media process gives when it ran out of memory.
constexpr int kExitMemory = 3;
// How often a busy lane's process has its memory looked at.
constexpr int kWatchMs = 100;

// A title or an artist as the window shows it: the media process cuts them
// short already; this process does not rely on it.
constexpr int kMaxTextChars = 256;
std::optional<QString> shortText(const std::optional<QString>& value) {
    if (!value)
        return std::nullopt;
    QString text = *value;
    if (text.size() > kMaxTextChars)
        text.truncate(text.at(kMaxTextChars - 1).isHighSurrogate() ? kMaxTextChars - 1 : kMaxTextChars);
    text = text.trimmed();
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

// A cover as the media process hands it (its size already checked by the
// wire): raw pixels; none is a null image.
QImage coverOf(const MediaWire::Cover& cover) {
    if (cover.width <= 0 || cover.height <= 0)
        return {};
    QImage image(cover.width, cover.height, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < cover.height; ++y)
        std::memcpy(image.scanLine(y), cover.pixels.constData() + qsizetype(y) * cover.width * 4, size_t(cover.width) * 4);
    return image;
}

// Whether a file's bytes show the marks of a picture inside: an ID3
// picture frame, a picture's MIME type (ID3 and FLAC pictures), an MP4
// cover box, a Vorbis comment's picture. Only these files are read for a
// cover; a plain recording is not.
bool showsPicture(const QByteArray& bytes) {
    static const QByteArrayList marks{"APIC", "image/", "covr", "METADATA_BLOCK_PICTURE", "metadata_block_picture",
                                      "COVERART", "coverart"};
    for (const QByteArray& mark : marks)
        if (bytes.contains(mark))
            return true;
    // ID3v2.2 names its picture frame with three letters.
    return bytes.startsWith(QByteArrayLiteral("ID3\x02")) && bytes.indexOf("PIC") >= 0 && bytes.indexOf("PIC") < 16 * 1024 * 1024;
}

QByteArray digestOf(const QByteArray& bytes) { return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256); }

// One thread that writes the list of refused files, and is waited for as
// the application ends so the last change is kept.
QThreadPool& keeperPool() {
    static QThreadPool* const pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(1);
        qAddPostRoutine([] { keeperPool().waitForDone(5000); });
        return p;
    }();
    return *pool;
}

// Files that ended a media process at some start of the application, by
// their size and content: handed over again, they are refused at once. A
// file is hashed only when one of the same size is remembered.
class RememberedFiles {
public:
    static constexpr int kMaxEntries = 4096;

    bool any() const {
        load();
        return !m_entries.empty();
    }
    QSet<qint64> sizes() const {
        load();
        QSet<qint64> out;
        for (const auto& e : m_entries)
            out.insert(e.first);
        return out;
    }
    bool contains(qint64 size, const QByteArray& digest) const {
        load();
        return std::find(m_entries.begin(), m_entries.end(), std::make_pair(size, digest)) != m_entries.end();
    }
    void remember(qint64 size, const QByteArray& digest) {
        load();
        if (digest.isEmpty() || contains(size, digest))
            return;
        m_entries.emplace_back(size, digest);
        while (m_entries.size() > size_t(kMaxEntries))
            m_entries.erase(m_entries.begin());
        save();
    }
    void forget() {
        m_entries.clear();
        m_loaded = true;
        keeperPool().start([] { QFile::remove(path()); });
    }

private:
    static QString path() {
        return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/refused-audio");
    }
    void load() const {
        if (m_loaded)
            return;
        m_loaded = true;
        QFile file(path());
        if (!file.open(QIODevice::ReadOnly))
            return;
        // Lines of "<size> <sha-256 in hex>"; anything else is passed over.
        while (!file.atEnd() && m_entries.size() < size_t(kMaxEntries)) {
            const QList<QByteArray> parts = file.readLine(256).trimmed().split(' ');
            bool ok = false;
            const qint64 size = parts.value(0).toLongLong(&ok);
            const QByteArray digest = QByteArray::fromHex(parts.value(1));
            if (ok && size > 0 && parts.size() == 2 && digest.size() == 32)
                m_entries.emplace_back(size, digest);
        }
    }
    // The list is written on a thread of its own, in the order it changed:
    // a write waits for the disk, which on a busy machine takes long enough
    // to be seen if the window's thread waited with it.
    void save() const {
        QByteArray text;
        for (const auto& [size, digest] : m_entries)
            text += QByteArray::number(size) + ' ' + digest.toHex() + '\n';
        keeperPool().start([text = std::move(text)] {
            const QString dir = QFileInfo(path()).absolutePath();
            PrivateFiles::ensureFolder(dir);
            PrivateFiles::ensureFile(path(), true);
            QSaveFile file(path());
            if (!file.open(QIODevice::WriteOnly)) {
                Log::ui().error(QStringLiteral("MediaProcess: cannot keep the files refused: %1").arg(file.errorString()));
                return;
            }
            file.write(text);
            if (!file.commit())
                Log::ui().error(QStringLiteral("MediaProcess: cannot keep the files refused: %1").arg(file.errorString()));
        });
    }
    mutable bool m_loaded = false;
    mutable std::vector<std::pair<qint64, QByteArray>> m_entries;
};

RememberedFiles& remembered() {
    static RememberedFiles files;
    return files;
}

// Files are copied into sealed memory and hashed here, off the window's thread.
QThreadPool& handOverPool() {
    static QThreadPool* const pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(2);
        qAddPostRoutine([] { handOverPool().waitForDone(5000); });
        return p;
    }();
    return *pool;
}

MediaWire::Message withJob(MediaWire::Message message, qint64 job) {
    std::visit([job](auto& m) { m.job = job; }, message);
    return message;
}

// Which messages the process of a lane may send.
bool laneSends(MediaWire::Lane lane, const MediaWire::Message& m) {
    switch (lane) {
    case MediaWire::Lane::Levels:
        return std::holds_alternative<MediaWire::LevelsDone>(m) || std::holds_alternative<MediaWire::Failed>(m);
    case MediaWire::Lane::Tags:
        return std::holds_alternative<MediaWire::Info>(m) || std::holds_alternative<MediaWire::Cover>(m) ||
               std::holds_alternative<MediaWire::Failed>(m);
    case MediaWire::Lane::Play:
        return std::holds_alternative<MediaWire::Prepared>(m) || std::holds_alternative<MediaWire::Failed>(m) ||
               std::holds_alternative<MediaWire::Pcm>(m) || std::holds_alternative<MediaWire::End>(m) ||
               std::holds_alternative<MediaWire::Length>(m) || std::holds_alternative<MediaWire::Released>(m);
    }
    return false;
}
}  // namespace

struct MediaProcess::Lane_ {
    Lane which = Lane::Levels;
    QProcess* process = nullptr;
    std::unique_ptr<MediaWire::Channel> channel;
    QSocketNotifier* readNote = nullptr;
    QSocketNotifier* writeNote = nullptr;
    // Jobs handed to the process and not done, by id; jobs waiting their
    // turn, the newest last (and first to go).
    std::map<qint64, Job> running;
    std::deque<Job> waiting;
    // Playbacks released here whose release the process has not yet
    // answered, with the sound they may still send.
    std::map<qint64, qint64> released;
    QTimer idle;
    QTimer watch;
    QElapsedTimer heard;  // since the process last said anything
    // Why this side ended the process (a deadline, its memory), if it did.
    std::optional<Failure> endedBecause;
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
            if (l.running.empty() && l.waiting.empty() && !(which == Lane::Play && m_holds > 0))
                endProcess(which, Failure::Ended, false);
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

void MediaProcess::setProgramForTests(const QString& program, const QStringList& arguments) {
    m_programForTests = program;
    m_argumentsForTests = arguments;
}

qint64 MediaProcess::processId(Lane which) const {
    const Lane_& l = lane(which);
    return l.process ? MediaLaunch::workerPid(l.process->processId()) : 0;
}

int MediaProcess::waitingJobs(Lane which) const { return int(lane(which).waiting.size()); }

std::optional<MediaWire::Failure> MediaProcess::failureOf(const QString& fileKey) const {
    const auto it = m_failures.constFind(fileKey);
    return it == m_failures.constEnd() ? std::nullopt : std::optional<Failure>(*it);
}

QString MediaProcess::failure(const QString& fileKey) const {
    const std::optional<Failure> f = failureOf(fileKey);
    return f ? MediaWire::describe(*f) : QString();
}

void MediaProcess::refuse(const QString& fileKey, Failure why, const QString& detail) {
    if (m_failures.contains(fileKey))
        return;
    m_failures.insert(fileKey, why);
    Log::ui().error(QStringLiteral("MediaProcess: %1 cannot be played: %2%3")
                        .arg(fileKey.left(200), MediaWire::describe(why),
                             detail.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(detail)));
    emit fileFailed(fileKey);
}

void MediaProcess::forgetFailuresForTests() {
    m_failures.clear();
    remembered().forget();
}

void MediaProcess::newSessionForTests() {
    m_failures.clear();
    keeperPool().waitForDone();  // as at the end of a run
    remembered() = RememberedFiles();
}

QFuture<MediaProcess::Handed> MediaProcess::handOver(const QString& fileKey, const QByteArray& bytes) {
    auto promise = std::make_shared<QPromise<Handed>>();
    promise->start();
    QFuture<Handed> future = promise->future();
    // Sizes of the files remembered: a file of another size is not hashed.
    const QSet<qint64> sizes = remembered().sizes();
    struct Work {
        Handed handed;
        QByteArray digest;
    };
    auto work = std::make_shared<Work>();
    auto* watcher = new QFutureWatcher<void>(this);
    connect(watcher, &QFutureWatcher<void>::finished, this, [this, watcher, work, promise, fileKey, size = bytes.size()] {
        watcher->deleteLater();
        Handed handed = std::move(work->handed);
        if (handed.refused) {
            refuse(fileKey, *handed.refused, handed.why);
        } else if (!work->digest.isEmpty() && remembered().contains(size, work->digest)) {
            handed = Handed{{}, Failure::Remembered, MediaWire::describe(Failure::Remembered), false};
            refuse(fileKey, Failure::Remembered);
        } else if (handed.bytes.isNull()) {
            Log::ui().error(QStringLiteral("MediaProcess: no memory to hand a file over"));
        }
        promise->addResult(std::move(handed));
        promise->finish();
    });
    // The watcher above hears of the work once it is done.
    QFuture<void> done = QtConcurrent::run(&handOverPool(), [work, bytes, sizes] {
        const AudioKind::Verdict kind = AudioKind::of(bytes);
        if (!kind.allowed()) {
            work->handed.refused = Failure::Refused;
            work->handed.why = QStringLiteral("not audio (%1)").arg(kind.refusal);
            return;
        }
        if (sizes.contains(bytes.size()))
            work->digest = digestOf(bytes);
        work->handed.bytes = MediaBytes::fromBytes(bytes);
        work->handed.mayHoldCover = showsPicture(bytes);
    });
    watcher->setFuture(done);
    return future;
}

qint64 MediaProcess::submit(Job job) {
    job.id = m_nextJob++;
    const qint64 id = job.id;
    // Nothing new starts while the application quits.
    if (m_quitting) {
        job.onLost(Failure::Ended);
        return id;
    }
    const Lane which = job.lane;
    lane(which).waiting.push_back(std::move(job));
    pump(which);
    return id;
}

// Hands the next waiting job to the lane's process, starting one when none
// runs; a lane of one job at a time waits for the job before it. The job
// asked for last goes first (the row the user just brought into view), and
// a job no longer wanted is withdrawn unrun.
void MediaProcess::pump(Lane which) {
    Lane_& l = lane(which);
    while (!l.waiting.empty() && (which == Lane::Play || l.running.empty())) {
        if (l.waiting.back().wanted && !l.waiting.back().wanted()) {
            Job gone = std::move(l.waiting.back());
            l.waiting.pop_back();
            if (gone.onWithdrawn)
                gone.onWithdrawn();
            continue;
        }
        if (!l.process && !startProcess(which)) {
            std::deque<Job> failed;
            failed.swap(l.waiting);
            for (Job& job : failed)
                job.onLost(Failure::NotStarted);
            return;
        }
        Job job = std::move(l.waiting.back());
        l.waiting.pop_back();
        job.sentAt.start();
        const MediaWire::Message request = withJob(job.request, job.id);
        const int fd = job.bytes.fd();
        const qint64 id = job.id;
        l.running.emplace(id, std::move(job));
        ++m_jobsStarted;
        send(which, request, fd);
    }
    l.idle.stop();
    if (!l.running.empty() && !l.watch.isActive())
        l.watch.start();
    armIdle(which);
}

void MediaProcess::armIdle(Lane which) {
    Lane_& l = lane(which);
    if (l.process && l.running.empty() && l.waiting.empty() && !(which == Lane::Play && m_holds > 0))
        l.idle.start(Clock::scaledMs(kIdleSeconds));
}

void MediaProcess::withdraw(Lane which, qint64 id) {
    Lane_& l = lane(which);
    for (auto it = l.waiting.begin(); it != l.waiting.end(); ++it)
        if (it->id == id) {
            l.waiting.erase(it);
            break;
        }
    armIdle(which);
}

MediaProcess::WarmHold::WarmHold() { MediaProcess::shared().hold(+1); }
MediaProcess::WarmHold::~WarmHold() { MediaProcess::shared().hold(-1); }

void MediaProcess::hold(int delta) {
    m_holds = std::max(0, m_holds + delta);
    Lane_& l = lane(Lane::Play);
    if (m_holds > 0) {
        l.idle.stop();
        if (!l.process && !m_quitting) {
            startProcess(Lane::Play);
            PcmPlayout::warmUp();
        }
    } else {
        armIdle(Lane::Play);
    }
}

bool MediaProcess::startProcess(Lane which) {
    Lane_& l = lane(which);
    const QString program = m_programForTests.isEmpty() ? workerPath() : m_programForTests;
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
    process->setArguments(m_argumentsForTests + QStringList{QStringLiteral("--lane"), QLatin1String(MediaWire::laneName(which))});
    // Nothing of this process's goes along but the socket (MediaLaunch);
    // the lanes whose work is no one's wait run below the window.
    MediaLaunch::prepare(process, theirs, {kAddressSpaceBytes, kOpenFiles, which == Lane::Play ? 0 : kBackgroundNice});
    connect(process, &QProcess::finished, this, [this, which, process](int code, QProcess::ExitStatus status) {
        Lane_& l = lane(which);
        if (l.process != process) {
            process->deleteLater();
            return;
        }
        Failure why = Failure::Crashed;
        QString detail;
        if (l.endedBecause) {
            why = *l.endedBecause;
        } else if (status == QProcess::CrashExit) {
            detail = QStringLiteral("signal %1").arg(code);
        } else if (code == kExitMemory) {
            why = Failure::Memory;
        } else {
            detail = QStringLiteral("exit %1").arg(code);
        }
        endProcess(which, why, false, detail);
        process->deleteLater();
    });
    connect(process, &QProcess::errorOccurred, this, [this, which, process](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart || lane(which).process != process)
            return;
        Log::ui().error(QStringLiteral("MediaProcess: the media process could not be started"));
        endProcess(which, Failure::NotStarted, false);
        process->deleteLater();
    });
    // Known as the lane's process before it starts: a start that fails at
    // once is told to the handlers above.
    l.process = process;
    l.endedBecause.reset();
    l.released.clear();
    l.channel = std::make_unique<MediaWire::Channel>(ends[0], MediaWire::Channel::Peer::MediaProcess);
    l.heard.start();
    l.readNote = new QSocketNotifier(ends[0], QSocketNotifier::Read, this);
    connect(l.readNote, &QSocketNotifier::activated, this, [this, which] { readable(which); });
    l.writeNote = new QSocketNotifier(ends[0], QSocketNotifier::Write, this);
    l.writeNote->setEnabled(false);
    connect(l.writeNote, &QSocketNotifier::activated, this, [this, which] {
        Lane_& lane = this->lane(which);
        if (lane.channel && !lane.channel->flush())
            endProcess(which, Failure::Crashed, true, QStringLiteral("its socket broke"));
        else if (lane.writeNote)
            lane.writeNote->setEnabled(lane.channel && lane.channel->hasQueued());
    });
    process->start();
    ::close(theirs);
    MediaLaunch::started(process);
    return true;
}

void MediaProcess::send(Lane which, const MediaWire::Message& message, int fd) {
    Lane_& l = lane(which);
    if (!l.channel)
        return;
    if (!l.channel->send(message, fd)) {
        endProcess(which, Failure::Crashed, true, QStringLiteral("its socket broke"));
        return;
    }
    // It answers every job: its silence is counted from here, and it is
    // watched while it owes an answer.
    l.heard.start();
    if (!l.running.empty() && !l.watch.isActive())
        l.watch.start();
    if (l.writeNote)
        l.writeNote->setEnabled(l.channel->hasQueued());
}

// Reads at most kReadBudgetBytes of what the process said: the socket tells
// again while it holds more, so a flood never holds this thread.
void MediaProcess::readable(Lane which) {
    Lane_& l = lane(which);
    if (!l.channel)
        return;
    const bool open = l.channel->receive(kReadBudgetBytes);
    l.heard.start();
    while (l.channel) {
        std::optional<std::pair<MediaWire::Message, int>> message = l.channel->take();
        if (!message)
            break;
        if (message->second >= 0)
            ::close(message->second);  // the wire passes none from that side
        if (dispatch(which, message->first) == Verdict::Broken) {
            endProcess(which, Failure::BrokeWire, true, QStringLiteral("%1 said what it may not").arg(QLatin1String(MediaWire::laneName(which))));
            return;
        }
    }
    if (l.channel && l.channel->isBroken()) {
        endProcess(which, Failure::BrokeWire, true, l.channel->brokenBecause());
        return;
    }
    if (!open && l.channel && l.readNote) {
        // The process closed its end: it is ending; its exit says why.
        delete l.readNote;
        l.readNote = nullptr;
    }
}

// One message of the lane's process, checked against what the lane sends
// and the jobs it runs.
MediaProcess::Verdict MediaProcess::dispatch(Lane which, const MediaWire::Message& message) {
    Lane_& l = lane(which);
    if (!laneSends(which, message))
        return Verdict::Broken;
    const qint64 id = MediaWire::jobOf(message);
    auto it = l.running.find(id);
    if (it == l.running.end()) {
        // A playback released here may still send what it was allowed, up
        // to its answer to the release; nothing else answers no job.
        auto gone = l.released.find(id);
        if (gone == l.released.end())
            return Verdict::Broken;
        if (std::holds_alternative<MediaWire::Released>(message)) {
            l.released.erase(gone);
            return Verdict::More;
        }
        if (const auto* pcm = std::get_if<MediaWire::Pcm>(&message)) {
            gone->second -= pcm->bytes.size();
            if (gone->second < 0)
                return Verdict::Broken;
        }
        return Verdict::More;
    }
    // A handler may end the job, start others or end the process.
    std::function<Verdict(const MediaWire::Message&)> handler = it->second.onMessage;
    const Verdict verdict = handler(message);
    if (verdict == Verdict::Done)
        finishJob(which, id);
    return verdict;
}

void MediaProcess::finishJob(Lane which, qint64 id) {
    Lane_& l = lane(which);
    l.running.erase(id);
    if (l.running.empty())
        l.watch.stop();
    pump(which);
}

// Looks at a busy process: its memory, how long its job has run, whether a
// playback that waits for sound still hears any.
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
                endProcess(which, Failure::Memory, true);
                return;
            }
        }
    }
    bool late = false;
    bool owed = false;  // an answer, or sound asked for
    for (const auto& [id, job] : l.running) {
        const bool waiting = job.waiting && job.waiting();
        owed = owed || job.needsDeadline || waiting;
        late = late || (job.needsDeadline && job.sentAt.hasExpired(m_deadlineMs[size_t(which)]));
        // A playback waiting for the sound it asked for hears some at once.
        late = late || (waiting && l.heard.hasExpired(kPlayingSilenceMs));
    }
    if (late) {
        endProcess(which, Failure::Deadline, true);
        return;
    }
    // A playback paused, or with its sound all here, owes nothing: the
    // process is not looked at again until it is asked for something.
    if (!owed)
        l.watch.stop();
}

// Ends a lane's process: killed at once for a deadline, its memory or what
// it said (its jobs fail with that reason), or asked to leave when idle (by
// closing its end of the socket, which it reads as the end); or tidies up
// after a process that ended by itself.
void MediaProcess::endProcess(Lane which, Failure why, bool kill, const QString& detail) {
    Lane_& l = lane(which);
    if (!l.process)
        return;
    QProcess* process = l.process;
    if (kill) {
        l.endedBecause = why;
        ::kill(pid_t(process->processId()), SIGKILL);
    }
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
    l.released.clear();
    loseJobs(which, why, detail);
    pump(which);
    if (which == Lane::Play && m_holds > 0 && !l.process && !m_quitting)
        startProcess(which);
}

void MediaProcess::loseJobs(Lane which, Failure why, const QString& detail) {
    Lane_& l = lane(which);
    std::map<qint64, Job> lost;
    lost.swap(l.running);
    for (auto& [id, job] : lost) {
        Log::ui().error(QStringLiteral("MediaProcess: %1 job ended: %2%3")
                            .arg(QLatin1String(MediaWire::laneName(which)), MediaWire::describe(why),
                                 detail.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(detail)));
        noteProcessFailure(job, why);
        job.onLost(why);
    }
}

// A file whose job ended its process is refused for the session, and, when
// it crashed the process, swelled it or broke the conversation, remembered
// by its content for the starts to come.
void MediaProcess::noteProcessFailure(const Job& job, Failure why) {
    if (!MediaWire::isFilesFault(why))
        return;
    refuse(job.fileKey, why);
    if (!MediaWire::isRemembered(why) || job.bytes.isNull())
        return;
    const MediaBytes bytes = job.bytes;
    auto digest = std::make_shared<QByteArray>();
    auto* watcher = new QFutureWatcher<void>(this);
    connect(watcher, &QFutureWatcher<void>::finished, this, [watcher, digest, size = bytes.size()] {
        watcher->deleteLater();
        remembered().remember(size, *digest);
    });
    watcher->setFuture(QtConcurrent::run(&handOverPool(), [bytes, digest] { *digest = digestOf(bytes.read()); }));
}

void MediaProcess::endAll() {
    for (int i = 0; i < kLanes; ++i) {
        Lane_& l = lane(Lane(i));
        std::deque<Job> waiting;
        waiting.swap(l.waiting);
        for (Job& job : waiting)
            if (job.onWithdrawn)
                job.onWithdrawn();
        if (!l.process)
            continue;
        const bool quitting = m_quitting;
        m_quitting = true;  // no new process for the held playback
        endProcess(Lane(i), Failure::Ended, true);
        m_quitting = quitting;
    }
}

QFuture<MediaProcess::LevelsResult> MediaProcess::levels(const QString& fileKey, const MediaBytes& bytes, int buckets,
                                                         Wanted wanted) {
    auto promise = std::make_shared<QPromise<LevelsResult>>();
    promise->start();
    QFuture<LevelsResult> future = promise->future();
    auto fulfil = [promise](LevelsResult result) {
        promise->addResult(std::move(result));
        promise->finish();
    };
    if (const std::optional<Failure> failed = failureOf(fileKey)) {
        fulfil(LevelsResult{false, {}, 0, failed});
        return future;
    }
    Job job;
    job.lane = Lane::Levels;
    job.fileKey = fileKey;
    job.bytes = bytes;
    job.request = MediaWire::Levels{0, qint32(std::clamp(buckets, 1, MediaWire::kMaxBuckets))};
    job.wanted = std::move(wanted);
    job.onMessage = [this, fileKey, fulfil](const MediaWire::Message& message) {
        if (const auto* done = std::get_if<MediaWire::LevelsDone>(&message)) {
            fulfil(LevelsResult{true, done->levels, done->seconds, std::nullopt});
            return Verdict::Done;
        }
        const Failure why = std::get<MediaWire::Failed>(message).why;
        refuse(fileKey, why);
        fulfil(LevelsResult{false, {}, 0, why});
        return Verdict::Done;
    };
    job.onLost = [fulfil](Failure why) { fulfil(LevelsResult{false, {}, 0, why}); };
    job.onWithdrawn = [promise] { promise->finish(); };
    submit(std::move(job));
    return future;
}

MediaProcess::TagsJob MediaProcess::tags(const QString& fileKey, const MediaBytes& bytes, int coverBudgetMs,
                                         Wanted wanted) {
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
        if (cover->future().isFinished())
            return;
        cover->addResult(std::move(image));
        cover->finish();
    };
    if (const std::optional<Failure> failed = failureOf(fileKey)) {
        tell(InfoResult{false, std::nullopt, std::nullopt, failed});
        show(QImage());
        return out;
    }
    Job job;
    job.lane = Lane::Tags;
    job.fileKey = fileKey;
    job.bytes = bytes;
    job.request = MediaWire::Tags{0, qint32(std::clamp(coverBudgetMs, 0, 600000))};
    job.wanted = std::move(wanted);
    job.onMessage = [this, fileKey, tell, show](const MediaWire::Message& message) {
        if (const auto* read = std::get_if<MediaWire::Info>(&message)) {
            tell(InfoResult{true, shortText(read->title), shortText(read->artist), std::nullopt});
            return Verdict::More;
        }
        if (const auto* picture = std::get_if<MediaWire::Cover>(&message)) {
            tell(InfoResult{true, std::nullopt, std::nullopt, std::nullopt});
            show(coverOf(*picture));
            return Verdict::Done;
        }
        const Failure why = std::get<MediaWire::Failed>(message).why;
        refuse(fileKey, why);
        tell(InfoResult{false, std::nullopt, std::nullopt, why});
        show(QImage());
        return Verdict::Done;
    };
    job.onLost = [tell, show](Failure why) {
        tell(InfoResult{false, std::nullopt, std::nullopt, why});
        show(QImage());
    };
    job.onWithdrawn = [info, cover] {
        info->finish();
        cover->finish();
    };
    submit(std::move(job));
    return out;
}

std::unique_ptr<RemotePlayback> MediaProcess::prepare(const QString& fileKey, const MediaBytes& bytes,
                                                      const QString& sinkDescription, bool measureLength) {
    std::unique_ptr<RemotePlayback> playback(new RemotePlayback);
    RemotePlayback* p = playback.get();
    if (const std::optional<Failure> failed = failureOf(fileKey)) {
        const QString why = MediaWire::describe(*failed);
        p->m_ended = true;
        QMetaObject::invokeMethod(p, [p, why] { emit p->prepared(false, why, false); }, Qt::QueuedConnection);
        return playback;
    }
    p->m_fileKey = fileKey;
    p->m_measuring = measureLength;
    const qint64 ahead = p->aheadBytes();
    p->m_allowed = ahead;
    QPointer<RemotePlayback> guard(p);
    Job job;
    job.lane = Lane::Play;
    job.fileKey = fileKey;
    job.bytes = bytes;
    job.request = MediaWire::Prepare{0, ahead, measureLength};
    job.onMessage = [this, guard](const MediaWire::Message& message) {
        if (!guard)
            return Verdict::More;
        if (std::holds_alternative<MediaWire::Prepared>(message)) {
            // The file's part is done: it plays as long as it plays.
            if (auto it = lane(Lane::Play).running.find(guard->m_job); it != lane(Lane::Play).running.end())
                it->second.needsDeadline = false;
        }
        return guard->onMessage(message);
    };
    // Sound asked for and not come, while the track has more to send.
    job.waiting = [guard] {
        return guard && !guard->m_ended && !guard->m_endHeard && guard->m_allowed > guard->m_received;
    };
    job.onLost = [guard](Failure why) {
        if (guard)
            guard->onLost(why);
    };
    job.onWithdrawn = [guard] {
        if (guard)
            guard->onLost(Failure::Ended);
    };
    // The media process starts on the file first: its decode to the first
    // sound is the longer way, and the output is built meanwhile.
    p->m_job = submit(std::move(job));
    if (p->m_ended)
        return playback;
    p->m_playout = std::make_unique<PcmPlayout>(sinkDescription, ahead);
    connect(p->m_playout.get(), &PcmPlayout::prerolled, p, &RemotePlayback::onPlayoutReady);
    connect(p->m_playout.get(), &PcmPlayout::wantsMore, p, &RemotePlayback::grant);
    connect(p->m_playout.get(), &PcmPlayout::seekRequested, p, [this, p](quint32 epoch, double seconds) {
        if (p->m_job == 0 || p->m_ended || !lane(Lane::Play).running.count(p->m_job))
            return;
        p->m_endHeard = false;
        send(Lane::Play, MediaWire::Seek{p->m_job, epoch, seconds});
        p->grant();
    });
    connect(p->m_playout.get(), &PcmPlayout::ended, p, [p](const QString& error) {
        if (p->m_ended)
            return;
        p->m_ended = true;
        p->m_playing = false;
        if (error.isEmpty()) {
            // Played to its end: its length is where its sound ended.
            p->m_duration = p->m_playout->pushedUpTo();
            p->m_measured = true;
        }
        emit p->finished(error);
    });
    return playback;
}

qint64 RemotePlayback::aheadBytes() const {
    return qint64(kAheadSeconds * MediaWire::kPcmRate) * MediaWire::kPcmFrameBytes;
}

RemotePlayback::~RemotePlayback() {
    if (m_job == 0)
        return;
    MediaProcess& process = MediaProcess::shared();
    MediaProcess::Lane_& lane = process.lane(MediaProcess::Lane::Play);
    if (lane.running.count(m_job)) {
        // What it was allowed and has not yet sent may still come.
        lane.released[m_job] = std::max<qint64>(0, m_allowed - m_received);
        process.send(MediaProcess::Lane::Play, MediaWire::Release{m_job});
        process.finishJob(MediaProcess::Lane::Play, m_job);
    } else {
        process.withdraw(MediaProcess::Lane::Play, m_job);
    }
}

MediaProcess::Verdict RemotePlayback::onMessage(const MediaWire::Message& message) {
    using Verdict = MediaProcess::Verdict;
    if (const auto* prepared = std::get_if<MediaWire::Prepared>(&message)) {
        if (m_preparedThere)
            return Verdict::Broken;
        m_preparedThere = true;
        m_duration = prepared->seconds;
        if (m_prerolled) {
            becomeReady();
        } else {
            m_outputLimit.setSingleShot(true);
            connect(&m_outputLimit, &QTimer::timeout, this,
                    [this] { fail(QStringLiteral("the sound output took no audio"), false); });
            m_outputLimit.start(kOutputStartMs);
        }
        return Verdict::More;
    }
    if (const auto* failed = std::get_if<MediaWire::Failed>(&message)) {
        if (m_preparedThere)
            return Verdict::Broken;
        MediaProcess::shared().refuse(m_fileKey, failed->why);
        fail(MediaWire::describe(failed->why), false);
        return Verdict::Done;
    }
    // Nothing of the sound comes before the file is known to decode.
    if (!m_preparedThere || std::holds_alternative<MediaWire::Released>(message))
        return Verdict::Broken;
    if (const auto* pcm = std::get_if<MediaWire::Pcm>(&message)) {
        m_received += pcm->bytes.size();
        if (m_received > m_allowed)
            return Verdict::Broken;
        if (m_playout && !m_ended)
            m_playout->push(pcm->epoch, pcm->frame, pcm->bytes);
        return Verdict::More;
    }
    if (const auto* end = std::get_if<MediaWire::End>(&message)) {
        if (!m_playout || m_ended || end->epoch != m_playout->epoch())
            return Verdict::More;
        if (end->why) {
            const QString why = MediaWire::describe(*end->why);
            if (m_ready) {
                m_ended = true;
                m_playing = false;
                emit finished(why);
            } else {
                fail(why, false);
            }
            return Verdict::More;
        }
        m_endHeard = true;
        m_playout->endOfStream(end->epoch);
        return Verdict::More;
    }
    if (const auto* length = std::get_if<MediaWire::Length>(&message)) {
        if (length->measured) {
            // Told once, and only when asked for.
            if (!m_measuring)
                return Verdict::Broken;
            m_measuring = false;
            if (!m_ended)
                emit lengthMeasured(length->seconds);
            return Verdict::More;
        }
        if (!m_measured)
            m_duration = length->seconds;
        return Verdict::More;
    }
    return Verdict::Broken;
}

void RemotePlayback::onPlayoutReady(bool ok, const QString& error, bool noOutput) {
    if (m_ended)
        return;
    if (!ok) {
        fail(error, noOutput);
        return;
    }
    m_prerolled = true;
    if (m_preparedThere)
        becomeReady();
}

void RemotePlayback::becomeReady() {
    m_outputLimit.stop();
    if (m_ready || m_ended)
        return;
    m_ready = true;
    emit prepared(true, QString(), false);
}

void RemotePlayback::fail(const QString& error, bool noOutput) {
    m_outputLimit.stop();
    if (m_ended)
        return;
    m_ended = true;
    m_playing = false;
    if (m_ready)
        emit finished(error);
    else
        emit prepared(false, error, noOutput);
}

void RemotePlayback::onLost(MediaProcess::Failure why) {
    if (m_ended)
        return;
    m_job = 0;
    fail(MediaWire::describe(why), why == MediaProcess::Failure::NoOutput);
}

// Asks for as much sound as keeps the output kAheadSeconds ahead (more at a
// faster speed), in steps worth a message.
void RemotePlayback::grant() {
    if (m_ended || !m_playout || m_job == 0)
        return;
    const qint64 want = qint64(double(aheadBytes()) * std::max(1.0, m_playout->rate()));
    const qint64 ahead = (m_allowed - m_received) + m_playout->queuedBytes();
    if (want - ahead < want / 4)
        return;
    m_allowed += want - ahead;
    MediaProcess::shared().send(MediaProcess::Lane::Play, MediaWire::Credit{m_job, m_allowed});
}

void RemotePlayback::play() {
    if (!m_ready || m_ended)
        return;
    m_playing = true;
    m_playout->play();
}

void RemotePlayback::pause() {
    m_playing = false;
    if (m_playout && !m_ended)
        m_playout->pause();
}

double RemotePlayback::position() const {
    if (m_ended && m_measured)
        return m_duration;
    return m_playout ? m_playout->position() : 0.0;
}

void RemotePlayback::setPosition(double seconds) {
    if (m_ended || !m_playout)
        return;
    m_playout->seek(std::max(0.0, seconds));
}

void RemotePlayback::setRate(double rate) {
    if (m_ended || !m_playout || !(rate > 0))
        return;
    m_playout->setRate(rate);
}

void RemotePlayback::setVolume(double volume) {
    if (m_playout)
        m_playout->setVolume(volume);
}
