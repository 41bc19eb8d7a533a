// Other people's audio is parsed in the media process, never here: files a
// peer could send (real ones of every kind voice notes and songs come in,
// and crafted ones that crash, freeze or swell decoding libraries) as voice
// notes, reached by the queue and as songs, over the real service, player
// and media process. This process stands for the window's: it must live,
// its thread must never wait, its memory must stay flat, and it never even
// starts GStreamer.
#include <gst/gst.h>
#include <signal.h>
#include <unistd.h>

#include <QCoroTask>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>
#include <cstdio>

#include "audioclips.h"
#include "craftedaudio.h"
#include "craftedmedia.h"
#include "decoderspy.h"
#include "media/audioartwork.h"
#include "media/mediapaths.h"
#include "media/mediaprocess.h"
#include "media/musicmessageviewmodel.h"
#include "media/voicemessageviewmodel.h"
#include "media/voiceplayer.h"
#include "media/voicewaveform.h"
#include "platform/clock.h"
#include "support/logcapture.h"
#include "support/testenv.h"
#include "support/testserver.h"

namespace {
bool alive(qint64 pid) {
    if (pid <= 0 || ::kill(pid_t(pid), 0) != 0)
        return false;
    // A process that has ended but was not yet reaped is not alive either.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close < 0 || line.size() < close + 3 || line.at(close + 2) != 'Z';
}

// The child process of quittingEndsTheMediaProcess: it plays a file of its
// own, says the media process's id, and then quits (or is killed).
int playThenLeave(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    TestEnv env;
    MediaSettings::setAudioSink(QStringLiteral("fakeaudiosink sync=true"));
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/notes");
    MediaPaths::makePrivateDir(dir);
    QFile file(dir + QStringLiteral("/long.wav"));
    if (!file.open(QIODevice::WriteOnly) || file.write(AudioClips::tone(30)) <= 0)
        return 2;
    file.close();
    const QString url = QUrl::fromLocalFile(file.fileName()).toString();
    const bool crash = qstrcmp(argv[2], "crash") == 0;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &app, [&] {
        if (!VoicePlayer::shared().isPlaying(1, url))
            return;
        std::printf("%lld\n", MediaProcess::shared().processId(MediaProcess::Lane::Play));
        std::fflush(stdout);
        if (crash)
            ::kill(::getpid(), SIGKILL);
        QCoreApplication::quit();
    });
    watch.start(20);
    VoicePlayer::shared().toggle(1, url);
    return app.exec();
}
}  // namespace

class TestMediaProcess : public QObject {
    Q_OBJECT
    TestEnv m_env;
    TestServer m_server;
    qint64 m_nextId = 5000;
    QHash<QString, QByteArray> m_real;

    VoicePlayer& player() { return VoicePlayer::shared(); }
    MediaProcess& media() { return MediaProcess::shared(); }
    QString put(const QByteArray& bytes, const QString& mime) { return AudioClips::store(m_server, bytes, mime); }
    QString shortClip() { return put(AudioClips::tone(0.5, 22050, 0.5, 300 + m_nextId % 400), QStringLiteral("audio/wav")); }

    // Waits for the track to play or to fail; true when it plays.
    bool playsOrFails(qint64 id, const QString& url, QSignalSpy& failed, int ms = 30000) {
        QElapsedTimer t;
        t.start();
        auto failedNow = [&] {
            for (const QList<QVariant>& f : failed)
                if (f.at(0).toLongLong() == id)
                    return true;
            return false;
        };
        while (!player().isPlaying(id, url) && !failedNow() && t.elapsed() < ms)
            QTest::qWait(10);
        return player().isPlaying(id, url);
    }

private slots:
    void initTestCase() {
        QVERIFY(m_server.start());
        MediaSettings::setAudioSink(QStringLiteral("fakeaudiosink sync=true"));
        DecoderSpy::install();
        for (const CraftedAudio::Real& kind : CraftedAudio::realKinds()) {
            const QByteArray bytes = CraftedAudio::encoded(1.5, kind.encoder);
            QVERIFY2(!bytes.isEmpty(), kind.name);
            m_real.insert(QLatin1String(kind.name), bytes);
        }
    }
    void init() {
        player().stop();
        player().setQueue({});
        DecoderSpy::reset();
    }
    void cleanup() {
        player().stop();
        Clock::setScale(1.0);
        MediaSettings::setAudioSink(QStringLiteral("fakeaudiosink sync=true"));
        for (int lane = 0; lane < MediaProcess::kLanes; ++lane) {
            media().setDeadlineForTests(MediaProcess::Lane(lane), MediaProcess::kDeadlineMs[size_t(lane)]);
            media().setMemoryForTests(MediaProcess::Lane(lane), MediaProcess::kMemoryBytes[size_t(lane)]);
        }
    }
    // Nothing of another person's audio was ever parsed in this process: it
    // plays the decoded sound it is handed, and never loaded a typefinder,
    // demuxer, parser, decoder or tag reader.
    void cleanupTestCase() {
        QFile maps(QStringLiteral("/proc/self/maps"));
        QVERIFY(maps.open(QIODevice::ReadOnly));
        const QByteArray mapped = maps.readAll();
        for (const char* library :
             {"libgsttypefindfunctions", "libgstplayback", "libgstisomp4", "libgstogg", "libgstwavparse", "libgstaiff",
              "libgstaudioparsers", "libgstid3demux", "libgstapetag", "libgstflac", "libgstopus.", "libgstvorbis",
              "libgstlibav", "libgstmpg123", "libtag", "libavcodec", "libavformat", "libmpg123", "libFLAC"})
            QVERIFY2(!mapped.contains(library), library);
    }

    // What each file does as a voice note (its waveform and its playback),
    // when the queue reaches it after another track, and as a song (its
    // title, artist and cover, and its playback): it plays and draws its
    // waveform, or it says it cannot be played, and either way this process
    // lives, its thread never waits and its memory stays flat; no picture,
    // video or synthesiser decoder is ever made in the media process. A file
    // that failed in one role is not tried again in the next.
    void peersAudio_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("mime");
        QTest::addColumn<bool>("voicePlays");
        QTest::addColumn<bool>("songPlays");
        for (const CraftedAudio::Real& kind : CraftedAudio::realKinds())
            QTest::newRow(kind.name) << QByteArray() << QString::fromLatin1(kind.mime) << true << true;
        const QByteArray mp3 = CraftedMedia::silentMp3(120);
        const QByteArray wav = AudioClips::tone(1.0);
        // The demuxer's stack overflows on it (so would the tag reader's).
        QTest::newRow("boxes nested 100,000 deep") << CraftedAudio::nestedMp4(100000) << "audio/m4a" << false << false;
        // The tags are never read to play the sound, which plays; the tag
        // reader overflows its stack on them, so the song cannot be played.
        QTest::newRow("chapters nested 20,000 deep, unsynchronised, before MP3")
            << CraftedAudio::nestedChapters(20000, true) + mp3 << "audio/mpeg" << true << false;
        QTest::newRow("chapters nested 20,000 deep, unsynchronised, in a WAV")
            << CraftedAudio::wavWithId3Chunk(wav, CraftedAudio::nestedChapters(20000, true)) << "audio/wav" << true
            << false;
        // Plays, its title cut short.
        QTest::newRow("a title of 8,388,606 characters") << CraftedAudio::longTitle(8388606) + mp3 << "audio/mpeg"
                                                         << true << true;
        // Comments of millions of fields are passed over: the sound plays.
        QTest::newRow("3.5 million comment fields in Ogg Opus") << CraftedAudio::opusWithComments(3500000)
                                                                << "audio/ogg" << true << true;
        QTest::newRow("2 million comment fields in FLAC") << CraftedAudio::flacWithComments(2000000) << "audio/flac"
                                                          << true << true;
        QTest::newRow("MIDI of notes held for 540 days") << CraftedAudio::heldMidi() << "audio/midi" << false << false;
        QTest::newRow("tracker module") << CraftedAudio::trackerModule() << "audio/x-mod" << false << false;
        const QByteArray m4a = CraftedAudio::encoded(2, QStringLiteral("avenc_aac ! mp4mux"));
        QTest::newRow("M4A cut in half") << m4a.left(m4a.size() / 2) << "audio/m4a" << false << false;
    }
    void peersAudio() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, mime);
        QFETCH(bool, voicePlays);
        QFETCH(bool, songPlays);
        if (bytes.isEmpty())
            bytes = m_real.value(QLatin1String(QTest::currentDataTag()));
        QVERIFY(!bytes.isEmpty());
        LogCapture logs;
        QSignalSpy failed(&player(), &VoicePlayer::playbackFailed);
        // One file, as one peer sends it: the service answers it under one address.
        const QString url = put(bytes, mime);

        for (const char* role : {"voice note", "queue", "song"}) {
            const QString as = QLatin1String(role);
            const bool song = as == QLatin1String("song");
            const bool plays = song ? songPlays : voicePlays;
            const qint64 id = m_nextId++;
            CraftedMedia::PeakMemory memory;
            Heartbeat heart;
            if (as == QLatin1String("voice note")) {
                VoiceMessageViewModel bubble;
                bubble.configure(id, url, 2, QString());
                // Shared with the load: a check that fails returns before
                // the load ends, and the load must not write into the past.
                auto levels = std::make_shared<std::optional<std::optional<QList<float>>>>();
                QCoro::connect(VoiceWaveform::load(url), this,
                               [levels](const std::optional<QList<float>>& result) { *levels = result; });
                player().setQueue({{id, url, QStringLiteral("note"), std::nullopt, 2.0, false}});
                player().toggle(id, url);
                QCOMPARE(playsOrFails(id, url, failed), plays);
                QTRY_VERIFY_WITH_TIMEOUT(levels->has_value(), 60000);
                QCOMPARE(levels->value().has_value(), plays);
                if (plays)
                    QTRY_VERIFY(!bubble.levels().isEmpty() && VoiceWaveform::cached(url).has_value());
                QCOMPARE(bubble.unplayable(), !plays);
                QCOMPARE(bubble.levels().isEmpty(), !plays);  // flat bars for a file that cannot be played
            } else if (song) {
                MusicMessageViewModel bubble;
                bubble.configure(id, url, 2, QStringLiteral("sent.file"));
                QTRY_VERIFY_WITH_TIMEOUT(!AudioArtwork::isLoading(url), 60000);
                QVERIFY2(bubble.title().size() <= 256, qPrintable(QString::number(bubble.title().size())));
                player().setQueue({{id, url, QStringLiteral("sent.file"), std::nullopt, 2.0, true}});
                player().toggle(id, url);
                QCOMPARE(playsOrFails(id, url, failed), plays);
                QCOMPARE(bubble.unplayable(), !plays);
            } else {
                const QString before = shortClip();
                player().setQueue({{id - 100000, before, QStringLiteral("before"), std::nullopt, 0.5, false},
                                   {id, url, QStringLiteral("next"), std::nullopt, 2.0, false}});
                // Found unplayable as a voice note above: the queue passes over it.
                const bool known = VoicePlayer::knownUnplayable(url);
                QCOMPARE(known, !plays);
                player().toggle(id - 100000, before);
                QVERIFY(playsOrFails(id - 100000, before, failed));
                if (known) {
                    QTRY_VERIFY_WITH_TIMEOUT(!player().currentURLString(), 10000);
                    QVERIFY(!player().isLoading(id, url));
                    QVERIFY(std::none_of(failed.begin(), failed.end(),
                                         [id](const QList<QVariant>& f) { return f.at(0).toLongLong() == id; }));
                } else {
                    QCOMPARE(playsOrFails(id, url, failed), plays);
                }
            }
            player().stop();
            const qint64 gap = heart.longestGapMs();
            QVERIFY2(gap < 1000, qPrintable(QStringLiteral("%1: the thread waited %2 ms").arg(as).arg(gap)));
            QVERIFY2(memory.growthKb() < 64 * 1024, qPrintable(QStringLiteral("%1: +%2 KiB").arg(as).arg(memory.growthKb())));
        }
        QCOMPARE(DecoderSpy::made(), 0);
        if (!voicePlays || !songPlays)
            QVERIFY(logs.containsPart(QStringLiteral("ui"), QStringLiteral("VoicePlayer: play error")));
    }

    // A playback asked to measure its track's length tells it once, as the
    // whole track decodes (whatever the engine estimates), for every kind;
    // one not asked tells nothing of it.
    void playbackMeasuresItsLengthWhenAsked_data() {
        QTest::addColumn<bool>("asked");
        for (const CraftedAudio::Real& kind : CraftedAudio::realKinds())
            QTest::newRow(kind.name) << true;
        QTest::newRow("not asked") << false;
    }
    void playbackMeasuresItsLengthWhenAsked() {
        QFETCH(bool, asked);
        const QByteArray bytes = asked ? m_real.value(QLatin1String(QTest::currentDataTag())) : m_real.value(QStringLiteral("MP3"));
        QVERIFY(!bytes.isEmpty());
        // 65 buffers of 1024 samples at 44.1 kHz, and an MP3 encoder's padding.
        const double seconds = 65 * 1024 / 44100.0;
        const std::unique_ptr<RemotePlayback> playback = media().prepare(
            QStringLiteral("measured:%1").arg(m_nextId++), MediaBytes::fromBytes(bytes), MediaSettings::audioSink(), asked);
        QCOMPARE(playback->measuringLength(), asked);
        QSignalSpy prepared(playback.get(), &RemotePlayback::prepared);
        QSignalSpy measured(playback.get(), &RemotePlayback::lengthMeasured);
        QTRY_COMPARE_WITH_TIMEOUT(prepared.size(), 1, 10000);
        QVERIFY(prepared.first().at(0).toBool());
        if (!asked) {
            playback->play();
            QTest::qWait(500);
            QCOMPARE(measured.size(), 0);
            return;
        }
        // Before the track has played: nothing of it needs to play for it.
        QTRY_COMPARE_WITH_TIMEOUT(measured.size(), 1, 10000);
        const double length = measured.first().at(0).toDouble();
        QVERIFY2(length > seconds - 0.05 && length < seconds + 0.1, qPrintable(QString::number(length)));
        QVERIFY(!playback->measuringLength());
        playback->play();
        QTest::qWait(200);
        QCOMPARE(measured.size(), 1);
    }

    // The media process ended in the middle of a playback (as a crash
    // would): that track fails, the log says why, the queue moves on and
    // the next track plays in a new process; the failed file is not tried
    // again in the session, nor is its waveform asked for.
    void processEndedMidPlayback() {
        const QString first = put(AudioClips::tone(4.0, 22050, 0.5, 611), QStringLiteral("audio/wav"));
        const QString second = shortClip();
        const qint64 id = m_nextId++;
        player().setQueue({{id, first, QStringLiteral("one"), std::nullopt, 4.0, false},
                           {id + 1, second, QStringLiteral("two"), std::nullopt, 0.5, false}});
        LogCapture logs;
        QSignalSpy failed(&player(), &VoicePlayer::playbackFailed);
        player().toggle(id, first);
        QTRY_VERIFY_WITH_TIMEOUT(player().isPlaying(id, first) && player().progress(id, first) > 0.05, 10000);
        const qint64 pid = media().processId(MediaProcess::Lane::Play);
        QVERIFY(pid > 0);
        QVERIFY(::kill(pid_t(pid), SIGKILL) == 0);
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 10000);
        QCOMPARE(failed.first().at(0).toLongLong(), id);
        QVERIFY(logs.containsPart(QStringLiteral("ui"), QStringLiteral("crashed (signal 9)")));
        QTRY_VERIFY_WITH_TIMEOUT(player().isPlaying(id + 1, second), 10000);
        QVERIFY(media().processId(MediaProcess::Lane::Play) != pid);

        player().stop();
        VoiceMessageViewModel bubble;
        bubble.configure(id, first, 4, QString());
        QVERIFY(bubble.unplayable());
        QCOMPARE(bubble.durationText(), QStringLiteral("Can't be played"));
        const qint64 jobs = media().jobsStarted();
        player().toggle(id, first);
        QCOMPARE(failed.size(), 2);
        QVERIFY(!QCoro::waitFor(VoiceWaveform::load(first)));
        QCOMPARE(media().jobsStarted(), jobs);
    }

    // A job that passes its deadline or its memory ends with its process:
    // the file cannot be played, the log says why, and the next job runs in
    // a new process. (Bounds made tight for the test; the files are ones
    // whose job takes a moment: half an hour to decode, a cover whose decode
    // runs to its budget. A playback that does not answer in time is
    // tst_mediareplies'.)
    void jobPastItsBounds_data() {
        QTest::addColumn<int>("lane");
        QTest::addColumn<QString>("bound");
        QTest::newRow("waveform past its deadline") << int(MediaProcess::Lane::Levels) << "deadline";
        QTest::newRow("tags past their memory") << int(MediaProcess::Lane::Tags) << "memory";
    }
    void jobPastItsBounds() {
        QFETCH(int, lane);
        QFETCH(QString, bound);
        const auto which = MediaProcess::Lane(lane);
        QByteArray bytes;
        if (which == MediaProcess::Lane::Levels)
            bytes = CraftedMedia::constantFlac(1800, 48000, [](double s) { return int(s) % 2 ? 2000 : -2000; });
        else if (which == MediaProcess::Lane::Tags)
            bytes = CraftedMedia::silentMp3(40, 0, CraftedMedia::greyJpeg(4000, 4000, 20000));
        else
            bytes = AudioClips::tone(2.0, 22050, 0.5, 700 + m_nextId % 100);
        const QString url = put(bytes, QStringLiteral("audio/mpeg"));
        const qint64 id = m_nextId++;
        if (bound == QLatin1String("deadline"))
            media().setDeadlineForTests(which, 1);
        else
            media().setMemoryForTests(which, 1);
        LogCapture logs;
        QSignalSpy failed(&player(), &VoicePlayer::playbackFailed);
        if (which == MediaProcess::Lane::Levels) {
            QVERIFY(!QCoro::waitFor(VoiceWaveform::load(url)));
        } else if (which == MediaProcess::Lane::Tags) {
            QVERIFY(!QCoro::waitFor(AudioArtwork::load(url)));
        } else {
            MediaSettings::setAudioSink(QStringLiteral("identity sleep-time=1000000 ! fakeaudiosink sync=true"));
            player().toggle(id, url);
            QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 20000);
        }
        QTRY_VERIFY(logs.containsPart(QStringLiteral("ui"), QStringLiteral("job ended: ") + bound));
        QVERIFY(!media().failure(MediaProcess::fileKey(url)).isEmpty());
        cleanup();
        // The next job: a new process, which plays.
        const QString next = shortClip();
        player().toggle(id + 1, next);
        QTRY_VERIFY_WITH_TIMEOUT(player().isPlaying(id + 1, next), 10000);
    }

    // A process without a job for a while ends, and holds nothing; the next
    // job starts another.
    void idleProcessEnds() {
        Clock::setScale(0.02);
        VoiceWaveform::clearCacheForTests();
        const QString url = shortClip();
        QVERIFY(QCoro::waitFor(VoiceWaveform::load(url)));
        const qint64 pid = media().processId(MediaProcess::Lane::Levels);
        QVERIFY(pid > 0);
        QTRY_VERIFY_WITH_TIMEOUT(!alive(pid), 5000);
        QCOMPARE(media().processId(MediaProcess::Lane::Levels), 0);
        VoiceWaveform::clearCacheForTests();
        QVERIFY(QCoro::waitFor(VoiceWaveform::load(url)));
    }

    // Quitting ends the media process at once, and so does this process's
    // death.
    void quittingEndsTheMediaProcess_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("quits") << "quit";
        QTest::newRow("is killed") << "crash";
    }
    void quittingEndsTheMediaProcess() {
        QFETCH(QString, how);
        QProcess child;
        child.setProcessChannelMode(QProcess::SeparateChannels);
        child.setReadChannel(QProcess::StandardOutput);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--play-then-leave"), how});
        const auto end = qScopeGuard([&] {
            if (child.state() != QProcess::NotRunning) {
                child.kill();
                child.waitForFinished(10000);
            }
        });
        QVERIFY(child.waitForFinished(60000));
        const qint64 pid = child.readAllStandardOutput().trimmed().toLongLong();
        QVERIFY(pid > 0);
        QElapsedTimer t;
        t.start();
        while (alive(pid) && t.elapsed() < 2000)
            QTest::qWait(10);
        QVERIFY2(!alive(pid), qPrintable(QStringLiteral("the media process outlived the app by %1 ms").arg(t.elapsed())));
    }
};

int main(int argc, char** argv) {
    if (argc > 2 && qstrcmp(argv[1], "--play-then-leave") == 0)
        return playThenLeave(argc, argv);
    QGuiApplication app(argc, argv);
    TestMediaProcess test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_mediaprocess.moc"
