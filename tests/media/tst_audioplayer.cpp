// The voice player on the real engine: clips made here, served by the test
// service, played through a fake output in real time.
#include <QCoroTask>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

#include "audioclips.h"
#include "craftedmedia.h"
#include "decoderspy.h"
#include "media/audiobarmodel.h"
#include "media/mediaprocess.h"
#include "media/mediadownload.h"
#include "media/medialimits.h"
#include "media/mediapaths.h"
#include "media/musicmessageviewmodel.h"
#include "media/voiceplayer.h"
#include "media/voicerecorder.h"
#include "media/voicewaveform.h"
#include "platform/bidi.h"
#include "platform/l10n.h"
#include "platform/config.h"
#include "platform/notificationcenter.h"
#include "support/logcapture.h"
#include "support/sounddaemon.h"
#include "support/testenv.h"
#include "support/testserver.h"

namespace {
const QString kChanged = QStringLiteral("VoicePlaybackChanged");
const QString kLoading = QStringLiteral("VoicePlaybackLoading");
}  // namespace

class TestAudioPlayer : public QObject {
    Q_OBJECT
    TestEnv m_env;
    TestServer m_server;
    SoundDaemon m_sound;
    qint64 m_nextId = 1000;

    VoicePlayer& player() { return VoicePlayer::shared(); }

    // Stores bytes on the service; returns their media-host address.
    QString put(const QByteArray& bytes, const QString& mime = QStringLiteral("audio/wav")) {
        return AudioClips::store(m_server, bytes, mime);
    }
    // A clip whose bytes are unique, so its address is new.
    QString freshClip(double seconds) {
        return put(AudioClips::tone(seconds, 22050, 0.5, 300 + (m_nextId++ % 500)));
    }
    static QString mediaPath(const QString& address) { return QStringLiteral("/media") + QUrl(address).path(); }
    int requests(const QString& address) { return m_server.journal("GET", mediaPath(address)).size(); }

    static bool playing(const NotificationLog::Entry& e) { return e.info.value(QStringLiteral("playing")).toBool(); }
    static bool isStopped(const NotificationLog::Entry& e) {
        return !playing(e) && e.info.value(QStringLiteral("progress")).toDouble() == 0 &&
               e.info.value(QStringLiteral("current")).toDouble() == 0 &&
               e.info.value(QStringLiteral("duration")).toDouble() == 0;
    }
    // Plays through the test's own sound server (a null output in real
    // time) instead of the fake sink.
    bool onSoundServer() {
        if (!m_sound.isRunning() && !m_sound.start())
            return false;
        qputenv("PULSE_SERVER", m_sound.server().toUtf8());
        // The media process plays through the sound server it starts with.
        MediaProcess::shared().endAll();
        MediaSettings::setAudioSink(QStringLiteral("autoaudiosink"));
        return true;
    }
    bool waitPlaying(qint64 id, const QString& url, int ms = 5000) {
        QElapsedTimer t;
        t.start();
        while (!player().isPlaying(id, url) && t.elapsed() < ms)
            QTest::qWait(10);
        return player().isPlaying(id, url);
    }

private slots:
    void initTestCase() {
        // Outputs other than the sound server's are left out, so that the
        // automatic output of a case below finds none.
        qputenv("GST_PLUGIN_FEATURE_RANK", "alsasink:NONE,pipewiresink:NONE,jackaudiosink:NONE,osssink:NONE,oss4sink:NONE");
        QVERIFY(m_server.start());
        MediaSettings::setAudioSink(QStringLiteral("fakeaudiosink sync=true"));
        DecoderSpy::install();
    }
    void init() {
        player().stop();
        player().setQueue({});
        while (player().playbackRate() != 1.0f)
            player().cycleRate();
        if (player().isMuted())
            player().toggleMute();
        m_server.clearJournal();
        m_server.control("POST", QStringLiteral("media/behaviour/clear"));
        m_server.clearInjections();
    }
    void cleanup() { player().stop(); }

    // An uncached track: loading on, loading off, then playing states at
    // the clock's pace; the media-host address is fetched from "/media/".
    void uncachedTrackLoadsThenPlaysAtTickRate() {
        const QString url = freshClip(2.0);
        NotificationLog log({kChanged, kLoading});
        player().toggle(1, url);
        QVERIFY(player().isLoading(1, url));
        QVERIFY(waitPlaying(1, url));
        const QList<NotificationLog::Entry> loading = log.named(kLoading);
        QCOMPARE(loading.size(), 2);
        QCOMPARE(loading[0].info.value(QStringLiteral("loading")).toBool(), true);
        QCOMPARE(loading[0].info.value(QStringLiteral("messageId")).typeId(), QMetaType::LongLong);
        QCOMPARE(loading[1].info.value(QStringLiteral("loading")).toBool(), false);
        QCOMPARE(requests(url), 1);

        log.clear();
        const double from = player().progress(1, url) * 2.0;
        QTest::qWait(1000);
        const QList<NotificationLog::Entry> states = log.named(kChanged);
        QVERIFY2(states.size() >= 17 && states.size() <= 23, qPrintable(QString::number(states.size())));
        double last = -1;
        for (const NotificationLog::Entry& e : states) {
            QCOMPARE(e.info.size(), 6);
            QVERIFY(playing(e));
            QCOMPARE(e.info.value(QStringLiteral("url")).toString(), url);
            QVERIFY(e.info.value(QStringLiteral("current")).toDouble() >= last);
            last = e.info.value(QStringLiteral("current")).toDouble();
            QVERIFY(qAbs(e.info.value(QStringLiteral("duration")).toDouble() - 2.0) < 0.05);
        }
        QVERIFY2(last - from > 0.7 && last - from < 1.4, qPrintable(QStringLiteral("%1 to %2").arg(from).arg(last)));
    }

    // Toggle twice on the current track: a pause with the real position,
    // then a resume; a cached track started while another plays stops the
    // other first and is not fetched again.
    void pauseResumeAndCachedSwitch() {
        const QString a = freshClip(3.0);
        const QString b = freshClip(3.0);
        player().toggle(1, b);
        QVERIFY(waitPlaying(1, b));
        player().toggle(2, a);
        QVERIFY(waitPlaying(2, a));
        QTest::qWait(400);

        NotificationLog log({kChanged, kLoading});
        player().toggle(2, a);
        QVERIFY(!player().isPlaying(2, a));
        QCOMPARE(log.named(kChanged).size(), 1);
        const NotificationLog::Entry paused = log.named(kChanged).first();
        QVERIFY(!playing(paused));
        QVERIFY(paused.info.value(QStringLiteral("current")).toDouble() > 0.2);
        QVERIFY(paused.info.value(QStringLiteral("progress")).toDouble() > 0.05);
        QTest::qWait(300);
        QCOMPARE(log.named(kChanged).size(), 1);  // the clock stopped
        player().toggle(2, a);
        QVERIFY(player().isPlaying(2, a));

        log.clear();
        player().toggle(1, b);  // cached since its first play
        QVERIFY(waitPlaying(1, b));
        const QList<NotificationLog::Entry> states = log.named(kChanged);
        QVERIFY(states.size() >= 2);
        QCOMPARE(states[0].info.value(QStringLiteral("url")).toString(), a);
        QVERIFY(isStopped(states[0]));
        QCOMPARE(states[1].info.value(QStringLiteral("url")).toString(), b);
        QVERIFY(playing(states[1]));
        QCOMPARE(requests(b), 1);
    }

    void doubleRateEndsInHalfTheTime() {
        const QString url = freshClip(2.0);
        player().cycleRate();
        player().cycleRate();
        QCOMPARE(player().playbackRate(), 2.0f);
        player().toggle(1, url);
        QVERIFY(waitPlaying(1, url));
        QElapsedTimer t;
        t.start();
        QTRY_VERIFY_WITH_TIMEOUT(!player().currentURLString(), 4000);
        QVERIFY2(t.elapsed() > 700 && t.elapsed() < 1500, qPrintable(QString::number(t.elapsed())));
    }

    // The end of a track starts the next queue entry; the last one ends in
    // the stopped state only.
    void queueAdvancesAtTheEnd() {
        const QString a = freshClip(0.5);
        const QString b = freshClip(0.5);
        player().setQueue({{1, a, QStringLiteral("A"), std::nullopt}, {2, b, QStringLiteral("B"), QStringLiteral("Z")}});
        NotificationLog log({kChanged, kLoading});
        player().toggle(1, a);
        QVERIFY(waitPlaying(1, a));
        QVERIFY(player().canPlayNext());
        QVERIFY(!player().canPlayPrevious());
        QCOMPARE(player().currentTitle(), QStringLiteral("A"));
        QTRY_VERIFY_WITH_TIMEOUT(player().isPlaying(2, b), 5000);
        QCOMPARE(player().currentArtist(), QStringLiteral("Z"));
        QVERIFY(!player().canPlayNext());
        QVERIFY(player().canPlayPrevious());
        QTRY_VERIFY_WITH_TIMEOUT(!player().currentURLString(), 5000);
        QTest::qWait(200);
        QVERIFY(!player().currentURLString());

        QList<QString> sequence;
        for (const NotificationLog::Entry& e : log.entries()) {
            const QString who = e.info.value(QStringLiteral("url")).toString() == a ? QStringLiteral("A") : QStringLiteral("B");
            if (e.name == kLoading)
                sequence << who + (e.info.value(QStringLiteral("loading")).toBool() ? QStringLiteral("+") : QStringLiteral("-"));
            else if (isStopped(e))
                sequence << who + QStringLiteral("0");
        }
        const QStringList expected{QStringLiteral("A+"), QStringLiteral("A-"), QStringLiteral("A0"),
                                   QStringLiteral("B+"), QStringLiteral("B-"), QStringLiteral("B0")};
        QCOMPARE(sequence, expected);
    }

    // A VBR MP3 without a length header, whose message gives no length
    // either, has none before its first sound: the place asked for waits
    // for the file's own length (measured by the media process) instead of
    // becoming 0:00.
    void seekStartsAnotherTrackAtClampedFraction_data() {
        QTest::addColumn<bool>("headerless");  // an 8 s VBR MP3, else a 4 s WAV clip
        QTest::addColumn<double>("fraction");
        QTest::addColumn<double>("expected");  // seconds into the clip
        QTest::newRow("middle") << false << 0.5 << 2.0;
        QTest::newRow("above one") << false << 1.7 << 4.0;
        QTest::newRow("below zero") << false << -0.2 << 0.0;
        QTest::newRow("a header-less VBR MP3 before it plays, middle") << true << 0.5 << 4.0;
        QTest::newRow("a header-less VBR MP3 before it plays, 3/4") << true << 0.75 << 6.0;
    }
    void seekStartsAnotherTrackAtClampedFraction() {
        QFETCH(bool, headerless);
        QFETCH(double, fraction);
        QFETCH(double, expected);
        const QString url = headerless ? put(AudioClips::vbrMp3(true, 300 + int(m_nextId++ % 400)), QStringLiteral("audio/mpeg"))
                                       : freshClip(4.0);
        NotificationLog log({kChanged});
        player().seek(7, url, fraction);
        QTRY_VERIFY_WITH_TIMEOUT(!log.named(kChanged).isEmpty(), 5000);
        // It is announced once its sound flows, a little past where it began.
        const double current = log.named(kChanged).first().info.value(QStringLiteral("current")).toDouble();
        QVERIFY2(current > expected - 0.15 && current < expected + VoicePlayer::kFlowingSeconds + 0.15,
                 qPrintable(QString::number(current)));
        // The place shown is the one played, over the file's own length.
        const QVariantMap first = log.named(kChanged).first().info;
        const double duration = first.value(QStringLiteral("duration")).toDouble();
        QVERIFY2(qAbs(duration - (headerless ? 8.0 : 4.0)) < 0.2, qPrintable(QString::number(duration)));
        QVERIFY(qAbs(first.value(QStringLiteral("progress")).toDouble() - current / duration) < 1e-6);
    }

    // Seeking the current, paused track moves it and resumes it.
    void seekResumesPausedCurrentTrack() {
        const QString url = freshClip(4.0);
        player().toggle(3, url);
        QVERIFY(waitPlaying(3, url));
        player().toggle(3, url);
        QVERIFY(!player().isPlaying(3, url));
        player().seek(3, url, 0.75);
        QVERIFY(player().isPlaying(3, url));
        QVERIFY(qAbs(player().progress(3, url) - 0.75) < 0.05);
    }

    void rateAndMuteCarryOverToTheNextTrack() {
        const QString a = freshClip(1.0);
        const QString b = freshClip(1.0);
        QList<float> rates;
        for (int i = 0; i < 3; ++i) {
            player().cycleRate();
            rates << player().playbackRate();
        }
        QCOMPARE(rates, (QList<float>{1.5f, 2.0f, 1.0f}));
        player().toggle(1, a);
        QVERIFY(waitPlaying(1, a));
        player().cycleRate();
        player().toggleMute();
        player().toggle(2, b);
        QVERIFY(waitPlaying(2, b));
        QCOMPARE(player().playbackRate(), 1.5f);
        QVERIFY(player().isMuted());
    }

    void trackInformation() {
        const QString a = freshClip(1.0);
        player().registerTrack(5, a, QStringLiteral("Registered"), QStringLiteral("Artist"));
        player().setQueue({{5, a, QStringLiteral("From queue"), std::nullopt}});
        player().toggle(5, a);
        QVERIFY(waitPlaying(5, a));
        QCOMPARE(player().currentTitle(), QStringLiteral("Registered"));
        QCOMPARE(player().currentArtist(), QStringLiteral("Artist"));

        const QString b = freshClip(1.0);
        player().toggle(6, b);
        QVERIFY(waitPlaying(6, b));
        QVERIFY(!player().currentTitle());
        QVERIFY(!player().canPlayNext() && !player().canPlayPrevious());

        // A queue built again (another language) renews its own titles, never
        // a registered one.
        const QString c = freshClip(1.0);
        player().setQueue({{5, a, QStringLiteral("From queue"), std::nullopt},
                           {7, c, QStringLiteral("Voice message"), QStringLiteral("Bob")}});
        player().setQueue({{5, a, QStringLiteral("Из очереди"), std::nullopt},
                           {7, c, QStringLiteral("Голосовое сообщение"), QStringLiteral("Боб")}});
        player().toggle(7, c);
        QVERIFY(waitPlaying(7, c));
        QCOMPARE(player().currentTitle(), QStringLiteral("Голосовое сообщение"));
        QCOMPARE(player().currentArtist(), QStringLiteral("Боб"));
        player().toggle(5, a);
        QVERIFY(waitPlaying(5, a));
        QCOMPARE(player().currentTitle(), QStringLiteral("Registered"));
    }

    // What a track can end in: an error status, a body over the limit,
    // bytes that are not audio, an address that may not be fetched, no sound
    // output to play on. Each is announced once, for the screen to tell the
    // user, and logged with its cause.
    void failuresLeaveThePlayerUsable_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("logLine");
        QTest::addColumn<bool>("noOutput");
        QTest::newRow("404") << "404" << "VoicePlayer: download error" << false;
        QTest::newRow("over 100 MiB") << "huge" << "VoicePlayer: download error" << false;
        QTest::newRow("not audio") << "garbage" << "VoicePlayer: play error" << false;
        // Refused for holding no audio, or for the decoder's error when that comes first.
        QTest::newRow("a picture") << "picture" << "VoicePlayer: play error" << false;
        QTest::newRow("plain http") << "http" << "VoicePlayer: address not fetched (http)" << false;
        QTest::newRow("local file outside the app") << "file" << "VoicePlayer: address not fetched (file)" << false;
        QTest::newRow("no sound output") << "silent" << "VoicePlayer: play error no audio output device" << true;
        // An output that never takes the first sound: the track fails in
        // time, and the file is not blamed for it.
        QTest::newRow("an output that takes nothing") << "stalled" << "VoicePlayer: play error the sound output took no audio"
                                                      << false;
    }
    void failuresLeaveThePlayerUsable() {
        QFETCH(QString, kind);
        QFETCH(QString, logLine);
        QFETCH(bool, noOutput);
        QString url;
        if (kind == QLatin1String("404")) {
            url = QStringLiteral("https://%1/files/missing-%2.wav").arg(m_server.mediaHost()).arg(m_nextId++);
        } else if (kind == QLatin1String("huge")) {
            url = freshClip(0.5);
            m_server.control("POST", QStringLiteral("media/behaviour"),
                             {{QStringLiteral("path"), mediaPath(url)},
                              {QStringLiteral("announce_length"), 200 * 1024 * 1024},
                              {QStringLiteral("send_bytes"), 1000}});
        } else if (kind == QLatin1String("garbage")) {
            url = put(QByteArray("this is not audio at all ").repeated(100), QStringLiteral("audio/mpeg"));
        } else if (kind == QLatin1String("picture")) {
            QImage picture(24, 24, QImage::Format_RGB32);
            picture.fill(QColor(20, 160, 90));
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            picture.save(&buffer, "PNG");
            url = put(png, QStringLiteral("audio/m4a"));
        } else if (kind == QLatin1String("silent") || kind == QLatin1String("stalled")) {
            url = freshClip(0.5);
        } else if (kind == QLatin1String("http")) {
            url = QStringLiteral("http://%1/media/files/x.wav").arg(m_server.host());
        } else {
            url = QStringLiteral("file:///etc/passwd");
        }
        // The automatic output of a machine whose sound server is gone: it
        // settles for a silent stand-in, which must not count as playing.
        // (The media process takes the sound server it starts with.)
        const QByteArray pulse = qgetenv("PULSE_SERVER");
        const auto restore = qScopeGuard([&] {
            if (kind == QLatin1String("silent")) {
                qputenv("PULSE_SERVER", pulse);
                MediaProcess::shared().endAll();
            }
        });
        if (kind == QLatin1String("silent")) {
            qputenv("PULSE_SERVER", "unix:/nonexistent/brelo-test");
            MediaProcess::shared().endAll();
        }
        const QString good = freshClip(1.0);
        player().toggle(1, good);
        QVERIFY(waitPlaying(1, good));

        LogCapture logs;
        NotificationLog log({kChanged, kLoading});
        QSignalSpy failed(&player(), &VoicePlayer::playbackFailed);
        if (kind == QLatin1String("silent"))
            MediaSettings::setAudioSink(QStringLiteral("autoaudiosink"));
        if (kind == QLatin1String("stalled"))
            MediaSettings::setAudioSink(QStringLiteral("valve drop=true ! fakeaudiosink sync=true"));
        player().seek(9, url, 0.5);
        const int waitMs = kind == QLatin1String("stalled") ? RemotePlayback::kOutputStartMs + 10000 : 10000;
        QTRY_VERIFY_WITH_TIMEOUT(!player().isLoading(9, url), waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, waitMs);
        QCOMPARE(MediaProcess::shared().failure(MediaProcess::fileKey(url)).isEmpty(),
                 kind == QLatin1String("stalled") || kind == QLatin1String("404") || kind == QLatin1String("huge") ||
                     kind == QLatin1String("http") || kind == QLatin1String("file") || kind == QLatin1String("silent"));
        MediaSettings::setAudioSink(QStringLiteral("fakeaudiosink sync=true"));
        QTest::qWait(100);
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.first().at(0).toLongLong(), 9);
        QCOMPARE(failed.first().at(1).toString(), url);
        QCOMPARE(failed.first().at(2).toBool(), noOutput);
        QVERIFY(!player().currentURLString());  // the previous track was stopped, none took its place
        QVERIFY2(logs.containsPart(QStringLiteral("ui"), logLine), qPrintable(logLine));
        for (const NotificationLog::Entry& e : log.named(kChanged))
            QVERIFY(!playing(e));
        const QList<NotificationLog::Entry> loading = log.named(kLoading);
        if (kind == QLatin1String("http") || kind == QLatin1String("file"))
            QVERIFY(loading.isEmpty());
        // The failed track's pending position (a half) does not reach the next track.
        player().toggle(1, good);
        QVERIFY(waitPlaying(1, good));
        QVERIFY(player().progress(1, good) < 0.45);
    }

    // A then B while the service holds A back: B plays; A, arriving later,
    // is cached but does not take over.
    void lateDownloadIsCachedButDoesNotPlay() {
        const QString a = freshClip(2.0);
        const QString b = freshClip(2.0);
        m_server.control("POST", QStringLiteral("media/behaviour"),
                         {{QStringLiteral("path"), mediaPath(a)}, {QStringLiteral("bytes_per_second"), 60000}});
        NotificationLog log({kLoading});
        player().toggle(1, a);
        player().toggle(2, b);
        QVERIFY(waitPlaying(2, b));
        QTRY_VERIFY_WITH_TIMEOUT(!MediaDownload::isFetching(*MediaPaths::fetchable(a)), 5000);
        QTest::qWait(200);
        QVERIFY(player().isPlaying(2, b));
        QVERIFY(!player().isLoading(1, a) && !player().isLoading(2, b));
        // A's loading ended when B replaced it; B's ended once.
        int aOff = 0, bOff = 0;
        for (const NotificationLog::Entry& e : log.entries()) {
            if (e.info.value(QStringLiteral("loading")).toBool())
                continue;
            (e.info.value(QStringLiteral("url")).toString() == a ? aOff : bOff)++;
        }
        QCOMPARE(aOff, 1);
        QCOMPARE(bOff, 1);
        player().toggle(1, a);
        QVERIFY(waitPlaying(1, a));
        QCOMPARE(requests(a), 1);
    }

    // A constant-bit-rate MP3 without a header, whose length the engine can
    // only estimate: the bubble and the now-playing bar go by the length the
    // message gives (through the bubble, or through the queue for a track
    // whose bubble is not on screen), and a seek lands at its fraction of it.
    void headerlessMp3GoesByTheMessageLength_data() {
        QTest::addColumn<bool>("fromBubble");
        QTest::newRow("the bubble's") << true;
        QTest::newRow("the queue's") << false;
    }
    void headerlessMp3GoesByTheMessageLength() {
        QFETCH(bool, fromBubble);
        const int frames = 154 + int(m_nextId++ % 7);  // unique bytes: a new address
        const double seconds = frames * 1152.0 / 44100.0;
        const QByteArray mp3 = CraftedMedia::silentMp3(frames);
        const QString url = put(mp3, QStringLiteral("audio/mpeg"));
        const qint64 id = m_nextId++;
        MusicMessageViewModel bubble;
        bubble.configure(id, url, fromBubble ? seconds : 0, QStringLiteral("No header"));
        player().setQueue({{id, url, QStringLiteral("No header"), std::nullopt, fromBubble ? 0 : seconds}});
        const AudioBarModel& bar = AudioBarModel::shared();

        player().toggle(id, url);
        QVERIFY(waitPlaying(id, url));
        QTRY_VERIFY(bubble.progress() > 0.05);
        QVERIFY(bar.visible());
        QVERIFY(bar.progress() > 0.05);
        QVERIFY(qAbs(player().duration(id, url) - seconds) < 0.01);
        const QString total = QStringLiteral(" / 0:0") + QString::number(int(seconds));
        QVERIFY2(bubble.durationText().endsWith(total), qPrintable(bubble.durationText()));

        player().seek(id, url, 0.5);
        QTRY_VERIFY(bubble.progress() >= 0.5);
        QVERIFY2(bubble.progress() < 0.65, qPrintable(QString::number(bubble.progress())));
        QVERIFY(bar.progress() >= 0.5);
    }

    // The engine's length of a VBR MP3 without a length header, or of an
    // Ogg Vorbis or Opus stream, is a guess (AudioClips::vbrMp3, oggVorbis,
    // oggOpus) and never replaces the length the message gives: while it
    // plays, the bubble's total, the player's length and progress and the
    // now-playing bar go by the message's, and a seek lands at its fraction
    // of it. Where the message gives none, the guess is never shown: the
    // media process measures the file's own length as it starts playing,
    // and the total shown is that (nothing until it comes), which the bar
    // and a seek go by. A playback that ended after a seek tells nothing:
    // past the file's end the engine answers with its guess.
    void estimatedLengthNeverReplacesTheMessages_data() {
        QTest::addColumn<QString>("kind");  // "mp3, noise first", "mp3, tone first", "vorbis", "opus"
        QTest::addColumn<double>("message");
        QTest::addColumn<double>("seekTo");  // below 0: played through from the start
        QTest::addColumn<QString>("after");  // the total shown once it ended
        QTest::newRow("guess short of the message's, a seek at 3/4") << "mp3, noise first" << 8.0 << 0.75 << "0:08";
        QTest::newRow("guess past the message's, a seek at 3/4") << "mp3, tone first" << 8.0 << 0.75 << "0:08";
        QTest::newRow("a message of 20 s, a seek past the file's end") << "mp3, noise first" << 20.0 << 0.9 << "0:20";
        QTest::newRow("no message length, guess short") << "mp3, noise first" << 0.0 << -1.0 << "0:08";
        QTest::newRow("no message length, guess long") << "mp3, tone first" << 0.0 << -1.0 << "0:08";
        QTest::newRow("Ogg Vorbis, no message length") << "vorbis" << 0.0 << -1.0 << "0:08";
        QTest::newRow("Ogg Opus, no message length") << "opus" << 0.0 << -1.0 << "0:08";
    }
    void estimatedLengthNeverReplacesTheMessages() {
        QFETCH(QString, kind);
        QFETCH(double, message);
        QFETCH(double, seekTo);
        QFETCH(QString, after);
        const int hz = 300 + int(m_nextId++ % 400);
        const bool mp3Kind = kind.startsWith(QLatin1String("mp3"));
        const QByteArray mp3 = mp3Kind ? AudioClips::vbrMp3(kind.endsWith(QLatin1String("noise first")), hz)
                               : kind == QLatin1String("vorbis") ? AudioClips::oggVorbis(hz)
                                                                 : AudioClips::oggOpus(hz);
        const bool noiseFirst = kind != QLatin1String("mp3, tone first");
        // The file's own length, as decoded: eight seconds, and an MP3
        // encoder's padding.
        constexpr double kFileSeconds = 8.0;
        QVERIFY(!mp3.isEmpty());
        if (mp3Kind) {
            // What makes the case: the engine's guess, once it has one, is far off the file's 8 s.
            const std::unique_ptr<RemotePlayback> probe = MediaProcess::shared().prepare(
                QStringLiteral("probe:%1").arg(m_nextId), MediaBytes::fromBytes(mp3), MediaSettings::audioSink());
            QSignalSpy prepared(probe.get(), &RemotePlayback::prepared);
            QTRY_COMPARE_WITH_TIMEOUT(prepared.size(), 1, 10000);
            probe->play();
            QTRY_VERIFY_WITH_TIMEOUT(probe->duration() > 0, 10000);
            QVERIFY2(noiseFirst ? probe->duration() < 6.5 : probe->duration() > 9.5,
                     qPrintable(QString::number(probe->duration())));
        }
        const QString mime = mp3Kind ? QStringLiteral("audio/mpeg") : QStringLiteral("audio/ogg");
        const QString url = put(mp3, mime);
        const qint64 id = m_nextId++;
        MusicMessageViewModel bubble;
        bubble.configure(id, url, message, QStringLiteral("Long Mix"));
        player().setQueue({{id, url, QStringLiteral("Long Mix"), std::nullopt, message, true}});
        const AudioBarModel& bar = AudioBarModel::shared();
        QStringList shown;  // every "played / total" the bubble shows
        QObject watch;
        connect(&bubble, &MusicMessageViewModel::lookChanged, &watch, [&] {
            if (bubble.durationText().contains(QLatin1Char('/')) && shown.value(shown.size() - 1) != bubble.durationText())
                shown << bubble.durationText();
        });
        auto seconds = [](const QString& text) { return text.section(':', 0, 0).toInt() * 60 + text.section(':', 1).toInt(); };
        NotificationLog log({kChanged});

        NotificationLog whole({kChanged});  // every state of the track

        player().toggle(id, url);
        QVERIFY(waitPlaying(id, url));
        // Past where the engine makes its guess (about 1.5 s in).
        QTRY_VERIFY_WITH_TIMEOUT(player().progress(id, url) * player().duration(id, url) > 2.5, 10000);
        QElapsedTimer sinceSeek;
        if (message <= 0) {
            // The file's own length, measured: the bar's place and the
            // bubble's go by it.
            QVERIFY2(qAbs(player().duration(id, url) - kFileSeconds) < 0.2, qPrintable(QString::number(player().duration(id, url))));
            QVERIFY(qAbs(player().fileDuration(url).value_or(0) - kFileSeconds) < 0.2);
            QTRY_VERIFY(qAbs(bar.progress() - player().progress(id, url)) < 0.02);
            QTRY_VERIFY(qAbs(bubble.progress() - player().progress(id, url)) < 0.02);
        } else {
            QCOMPARE(player().duration(id, url), message);
            // The bubble's place and the bar's are the time played over the message's length.
            QTRY_VERIFY(qAbs(bar.progress() - player().progress(id, url)) < 0.02);
            QTRY_VERIFY(qAbs(bubble.progress() - player().progress(id, url)) < 0.02);
            QVERIFY2(player().progress(id, url) < 4.0 / message, qPrintable(QString::number(player().progress(id, url))));
            player().seek(id, url, seekTo);
            sinceSeek.start();
            QVERIFY(qAbs(player().progress(id, url) - seekTo) < 1e-9);
            QVERIFY(qAbs(player().duration(id, url) - message) < 1e-9);
            log.clear();
        }
        QTRY_VERIFY_WITH_TIMEOUT(!player().currentURLString(), 20000);
        if (seekTo >= 0 && seekTo * message < kFileSeconds) {
            // It played on from there (at the engine's guess it landed at
            // 3 s of a short guess, or at once past the end of a long one).
            QVERIFY2(sinceSeek.elapsed() > 1000, qPrintable(QString::number(sinceSeek.elapsed())));
            for (const NotificationLog::Entry& e : log.entries())
                if (e.info.value(QStringLiteral("messageId")).toLongLong() == id && playing(e))
                    QVERIFY2(e.info.value(QStringLiteral("progress")).toDouble() >= seekTo - 0.01,
                             qPrintable(QString::number(e.info.value(QStringLiteral("progress")).toDouble())));
        }
        QVERIFY(!shown.isEmpty());
        // One total all along: the message's, or the file's own once
        // measured (never a guess that is later withdrawn).
        for (const QString& pair : shown) {
            const QString total = pair.section(QStringLiteral(" / "), 1);
            QVERIFY2(total == formatVoiceDuration(message > 0 ? message : kFileSeconds),
                     qPrintable(shown.join(QStringLiteral(", "))));
            QVERIFY(seconds(total) >= seconds(pair.section(QStringLiteral(" / "), 0, 0)));
        }
        for (const NotificationLog::Entry& e : whole.entries()) {
            if (e.info.value(QStringLiteral("messageId")).toLongLong() != id || !playing(e))
                continue;
            const double duration = e.info.value(QStringLiteral("duration")).toDouble();
            const double expected = message > 0 ? message : kFileSeconds;
            // None (0) only before the file's is measured.
            QVERIFY2((message <= 0 && duration == 0) || qAbs(duration - expected) < 0.2,
                     qPrintable(QString::number(duration)));
        }
        QCOMPARE(bubble.durationText(), after);
        if (seekTo >= 0 && message > 0)
            QVERIFY(!player().fileDuration(url));
        else
            QVERIFY(qAbs(player().fileDuration(url).value_or(0) - kFileSeconds) < 0.2);
    }

    // When a track ends, the queue goes on with the next entry it can play.
    // Rows it knows cannot be played (their file failed before, or their
    // address is not the service's) are passed over silently: their bubbles
    // say so. A failure it meets there is said, naming the track, since the
    // user did not pick it; when the failure is the file's, the queue goes
    // on past it, and when the file could not be had, the listening ends.
    void queuePassesOverWhatItCannotPlay_data() {
        QTest::addColumn<QString>("middle");
        QTest::addColumn<bool>("said");
        QTest::addColumn<bool>("goesOn");
        QTest::newRow("a file found unplayable before") << "known" << false << true;
        QTest::newRow("an address that is not the service's") << "elsewhere" << false << true;
        QTest::newRow("a file that fails there") << "fails" << true << true;
        QTest::newRow("a file that cannot be had") << "gone" << true << false;
    }
    void queuePassesOverWhatItCannotPlay() {
        QFETCH(QString, middle);
        QFETCH(bool, said);
        QFETCH(bool, goesOn);
        const QString a = freshClip(0.5);
        const QString c = freshClip(0.5);
        const QByteArray picture = CraftedMedia::blankPng(16 + int(m_nextId % 50), 16, 8, 2);  // new bytes, new address
        QString b;
        if (middle == QLatin1String("known")) {
            b = put(picture, QStringLiteral("audio/mp4"));
            QVERIFY(!QCoro::waitFor(VoiceWaveform::load(b)));  // its row found it out
        } else if (middle == QLatin1String("elsewhere")) {
            b = QStringLiteral("https://elsewhere.invalid/note.m4a");
        } else if (middle == QLatin1String("fails")) {
            b = put(picture, QStringLiteral("audio/mp4"));
        } else {
            b = a.left(a.lastIndexOf(QLatin1Char('/')) + 1) + QStringLiteral("gone-%1.m4a").arg(m_nextId);
        }
        QCOMPARE(VoicePlayer::knownUnplayable(b), !said);
        const qint64 id = m_nextId;
        m_nextId += 3;
        const QString title = QStringLiteral("Voice message");
        player().setQueue({{id, a, title, QStringLiteral("Bob · 10:00"), 0.5, false, QStringLiteral("Bob")},
                           {id + 1, b, title, QStringLiteral("Bob · 10:01"), 2.0, false, QStringLiteral("Bob")},
                           {id + 2, c, title, QStringLiteral("Ann · 10:02"), 0.5, false, QStringLiteral("Ann")}});
        const int fetchedBefore = requests(b);
        AudioBarModel::shared().dismissFailureNotice();
        NotificationLog log({kLoading});
        QSignalSpy failed(&player(), &VoicePlayer::playbackFailed);
        player().toggle(id, a);
        QVERIFY(waitPlaying(id, a));
        QVERIFY(player().canPlayNext());
        if (said) {
            QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 10000);
            QCOMPARE(failed.first().at(0).toLongLong(), id + 1);
            QVERIFY(failed.first().at(3).toBool());  // the queue went there, not the user
            // No screen on view says it here: the notice names the track.
            QCOMPARE(AudioBarModel::shared().failureNotice(),
                     L10n::shared().localized(QStringLiteral("audio_track_failed"))
                         .arg(Bidi::isolate(title), Bidi::isolate(QStringLiteral("Bob"))));
        }
        if (goesOn) {
            QTRY_VERIFY_WITH_TIMEOUT(player().isPlaying(id + 2, c), 10000);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(!player().currentURLString() && !player().isLoading(id + 1, b), 10000);
            QCoreApplication::processEvents();  // what the failure queued
            QVERIFY(!player().isLoading(id + 2, c) && !player().currentURLString());
            QCOMPARE(requests(c), 0);
        }
        if (!said) {
            QVERIFY(failed.isEmpty());
            for (const NotificationLog::Entry& e : log.entries())
                QVERIFY(e.info.value(QStringLiteral("url")).toString() != b);
            QCOMPARE(requests(b), fetchedBefore);
        }
        QTRY_VERIFY_WITH_TIMEOUT(!player().currentURLString(), 10000);
        AudioBarModel::shared().dismissFailureNotice();
    }

    // The now-playing bar's next and previous pass over the same rows, and
    // are offered only while a playable entry lies that way.
    void nextAndPreviousPassOverWhatCannotPlay() {
        const QString a = freshClip(3.0);
        const QString c = freshClip(3.0);
        const QString away = QStringLiteral("https://elsewhere.invalid/%1.m4a");
        const qint64 id = m_nextId;
        m_nextId += 4;
        player().setQueue({{id, a, QStringLiteral("A"), std::nullopt, 3.0},
                           {id + 1, away.arg(1), QStringLiteral("B"), std::nullopt, 3.0},
                           {id + 2, c, QStringLiteral("C"), std::nullopt, 3.0},
                           {id + 3, away.arg(2), QStringLiteral("D"), std::nullopt, 3.0}});
        QSignalSpy failed(&player(), &VoicePlayer::playbackFailed);
        player().toggle(id, a);
        QVERIFY(waitPlaying(id, a));
        QVERIFY(player().canPlayNext());
        QVERIFY(!player().canPlayPrevious());
        player().playNext();
        QVERIFY(waitPlaying(id + 2, c));
        QVERIFY(!player().canPlayNext());  // only an unplayable entry after it
        QVERIFY(player().canPlayPrevious());
        player().playPrevious();
        QVERIFY(waitPlaying(id, a));
        QVERIFY(failed.isEmpty());
    }

    // A song over a voice note's limit (32 MiB) whose bubble was never drawn,
    // reached by the now-playing bar's next and previous or a pick in the
    // queue sheet: the queue knows it is a song, so it downloads within a
    // song's limit and plays.
    void songOnlyInTheQueueGetsASongsLimit_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("next") << "next";
        QTest::newRow("previous") << "previous";
        QTest::newRow("picked in the queue") << "pick";
    }
    void songOnlyInTheQueueGetsASongsLimit() {
        QFETCH(QString, how);
        // A second of tone, then silence up to 40 MiB, all of it audio, as a
        // long song is: new bytes (a new address) each time.
        const int rate = 22050;
        const double hz = 300 + (m_nextId++ % 500);
        const QByteArray song = AudioClips::wav((40 * MediaLimits::MiB - 44) / 2, rate, 1, [&](qint64 f) {
            return f < rate ? 0.5 * std::sin(2 * M_PI * hz * static_cast<double>(f) / rate) : 0.0;
        });
        QVERIFY(song.size() > MediaLimits::kVoiceBytes && song.size() < MediaLimits::kMusicBytes);
        const QString big = put(song);
        QVERIFY(!big.isEmpty());
        const QString first = freshClip(3.0);
        const QString last = freshClip(3.0);
        const qint64 id = m_nextId++;
        player().setQueue({{id - 1, first, QStringLiteral("First"), std::nullopt, 0, true},
                           {id, big, QStringLiteral("Big"), std::nullopt, 0, true},
                           {id + 1, last, QStringLiteral("Last"), std::nullopt, 0, true}});
        const bool fromLast = how == QLatin1String("previous");
        player().toggle(fromLast ? id + 1 : id - 1, fromLast ? last : first);
        QVERIFY(waitPlaying(fromLast ? id + 1 : id - 1, fromLast ? last : first));

        LogCapture logs;
        QSignalSpy failed(&player(), &VoicePlayer::playbackFailed);
        if (how == QLatin1String("next")) {
            player().playNext();
        } else if (how == QLatin1String("previous")) {
            player().playPrevious();
        } else {
            AudioBarModel& bar = AudioBarModel::shared();
            QTRY_COMPARE(bar.queueCount(), 3);
            bar.playRow(1);
        }
        QTRY_VERIFY_WITH_TIMEOUT(player().isPlaying(id, big) || !failed.isEmpty(), 60000);
        QVERIFY2(failed.isEmpty(), qPrintable(logs.lines().isEmpty() ? QString() : logs.lines().last().text));
        QVERIFY(!logs.anyContains(QStringLiteral("body larger than")));
        QCOMPARE(player().currentTitle(), QStringLiteral("Big"));
    }

    // While a track plays, its state reaches the observers of that track
    // alone, at the clock's pace: observers of other tracks (the other
    // bubbles on screen) hear nothing until the track they watch changes.
    // The one played before is told once that it is idle.
    void stateReachesOnlyItsTrack() {
        struct Counter : TrackObserver {
            int changed = 0, loading = 0, idle = 0;
            void trackChanged(const QVariantMap&) override { ++changed; }
            void trackLoading(bool) override { ++loading; }
            void trackIdle() override { ++idle; }
        };
        const QString a = freshClip(2.0);
        const QString b = freshClip(2.0);
        Counter mine, before, others[20];
        player().observeTrack(VoicePlayer::trackKey(1, b), &mine);
        player().observeTrack(VoicePlayer::trackKey(1, a), &before);
        for (int i = 0; i < 20; ++i)
            player().observeTrack(VoicePlayer::trackKey(100 + i, a), &others[i]);
        const auto stop = qScopeGuard([&] {
            player().unobserveTrack(VoicePlayer::trackKey(1, b), &mine);
            player().unobserveTrack(VoicePlayer::trackKey(1, a), &before);
            for (int i = 0; i < 20; ++i)
                player().unobserveTrack(VoicePlayer::trackKey(100 + i, a), &others[i]);
        });
        player().toggle(1, a);
        QVERIFY(waitPlaying(1, a));
        player().toggle(1, b);
        QVERIFY(waitPlaying(1, b));
        const int from = mine.changed;
        QTest::qWait(500);
        QVERIFY2(mine.changed - from >= 5, qPrintable(QString::number(mine.changed - from)));
        QVERIFY(mine.loading >= 2);  // on, then off
        QCOMPARE(before.idle, 1);
        for (const Counter& other : others)
            QVERIFY(other.changed == 0 && other.loading == 0 && other.idle == 0);
    }

    // Toggling one address again while it downloads fetches it once.
    void downloadsOfOneAddressAreMerged() {
        const QString url = freshClip(1.0);
        m_server.control("POST", QStringLiteral("media/behaviour"),
                         {{QStringLiteral("path"), mediaPath(url)}, {QStringLiteral("bytes_per_second"), 200000}});
        player().toggle(1, url);
        player().toggle(2, url);
        QVERIFY(player().isLoading(2, url));
        QVERIFY(waitPlaying(2, url));
        QCOMPARE(requests(url), 1);
        QVERIFY(!player().isPlaying(1, url));
    }


    // What a peer can name as a voice note or a song (a file with an audio
    // type plays as a song) and the bytes it may carry. Real audio plays,
    // covers included, and a voice note draws its waveform; anything else is
    // refused before a decoder runs: no picture or video decoder is ever
    // made, the player says it cannot play it, the waveform gives nothing,
    // and the window's thread never waits on it (the longest gap between its
    // 20 ms ticks stays far below the seconds a picture's decoder held it).
    // A refused file also leaves memory as it was.
    void peersBytesAsAudio_data() {
        QTest::addColumn<bool>("song");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("audio");
        for (const bool song : {false, true})
            for (const AudioClips::PeerBytes& sent : AudioClips::peerBytes())
                QTest::newRow(qPrintable((song ? QStringLiteral("song: ") : QStringLiteral("voice note: ")) + sent.name))
                    << song << sent.bytes << sent.audio;
    }
    void peersBytesAsAudio() {
        QFETCH(bool, song);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, audio);
        QVERIFY(onSoundServer());
        const auto back = qScopeGuard([] { MediaSettings::setAudioSink(QStringLiteral("fakeaudiosink sync=true")); });
        const QString url = put(bytes, song ? QStringLiteral("audio/mpeg") : QStringLiteral("audio/m4a"));
        const qint64 id = m_nextId++;
        DecoderSpy::reset();
        QSignalSpy failed(&player(), &VoicePlayer::playbackFailed);
        const auto levels = std::make_shared<std::optional<std::optional<QList<float>>>>();
        CraftedMedia::PeakMemory memory;
        Heartbeat heart;
        if (!song) {
            VoiceWaveform::clearCacheForTests();
            QCoro::connect(VoiceWaveform::load(url), this,
                           [levels](const std::optional<QList<float>>& result) { *levels = result; });
        }
        player().setQueue({{id, url, QStringLiteral("Sent"), std::nullopt, 2.0, song}});
        player().toggle(id, url);
        QTRY_VERIFY_WITH_TIMEOUT(!failed.isEmpty() || player().isPlaying(id, url), 30000);
        if (audio) {
            QVERIFY2(failed.isEmpty(), "real audio refused");
            const double from = player().progress(id, url);
            QTRY_VERIFY2_WITH_TIMEOUT(player().progress(id, url) > from + 0.05,
                                      qPrintable(QStringLiteral("stuck at %1 of %2 s").arg(from).arg(player().duration(id, url))),
                                      10000);
        } else {
            QCOMPARE(failed.size(), 1);
            QCOMPARE(failed.first().at(0).toLongLong(), id);
            QVERIFY(!player().currentURLString());
            QVERIFY(!player().isLoading(id, url));
        }
        if (!song) {
            QTRY_VERIFY_WITH_TIMEOUT(levels->has_value(), 30000);
            QCOMPARE(levels->value().has_value(), audio);
        }
        const qint64 gap = heart.longestGapMs();
        player().stop();
        QCOMPARE(DecoderSpy::made(), 0);
        QVERIFY2(gap < 1000, qPrintable(QStringLiteral("the window's thread waited %1 ms").arg(gap)));
        if (!audio)
            QVERIFY2(memory.growthKb() < 64 * 1024, qPrintable(QStringLiteral("+%1 KiB").arg(memory.growthKb())));
    }

    // The queue moves on to the next song (the same file under another
    // spelling of its address, downloaded anew) while the output takes no
    // audio: the song is shown loading, never playing, and then as failed.
    // Once the output takes audio again it plays. (An output that drops
    // everything, rather than a suspended sound server: a suspended server
    // still takes a second and more of sound, so a song as short as this
    // one could play through it.)
    void nextTrackPlaysOrFails() {
        QVERIFY(onSoundServer());
        const auto back = qScopeGuard([] { MediaSettings::setAudioSink(QStringLiteral("fakeaudiosink sync=true")); });
        const QString first = freshClip(0.6);
        const QString second = QStringLiteral("https://%1%2").arg(m_server.mediaHost().toUpper(), QUrl(first).path());
        const qint64 id = m_nextId++;
        player().setQueue({{id, first, QStringLiteral("Song"), std::nullopt, 0.6, true},
                           {id + 1, second, QStringLiteral("Song"), std::nullopt, 0.6, true}});
        // The output stops taking audio as the first song ends.
        auto context = std::make_unique<QObject>();
        NotificationCenter::defaultCenter().observe(kChanged, context.get(), [&](const QVariantMap& info) {
            if (info.value(QStringLiteral("messageId")).toLongLong() == id && !info.value(QStringLiteral("playing")).toBool())
                MediaSettings::setAudioSink(QStringLiteral("valve drop=true ! fakeaudiosink sync=true"));
        });
        NotificationLog log({kChanged, kLoading});
        QSignalSpy failed(&player(), &VoicePlayer::playbackFailed);
        player().toggle(id, first);
        QTRY_VERIFY_WITH_TIMEOUT(!failed.isEmpty(), 30000);
        QCOMPARE(failed.first().at(0).toLongLong(), id + 1);
        QCOMPARE(failed.first().at(1).toString(), second);
        bool loading = false;
        for (const NotificationLog::Entry& e : log.entries()) {
            if (e.info.value(QStringLiteral("messageId")).toLongLong() != id + 1)
                continue;
            QVERIFY2(e.name == kLoading || !playing(e), "announced as playing while nothing was heard");
            loading = loading || (e.name == kLoading && e.info.value(QStringLiteral("loading")).toBool());
        }
        QVERIFY(loading);
        QVERIFY(!player().isLoading(id + 1, second) && !player().currentURLString());

        context.reset();
        MediaSettings::setAudioSink(QStringLiteral("autoaudiosink"));
        player().toggle(id + 1, second);
        QVERIFY(waitPlaying(id + 1, second));
        const double from = player().progress(id + 1, second);
        QTRY_VERIFY_WITH_TIMEOUT(player().progress(id + 1, second) > from + 0.1, 5000);
    }

    // Downloaded tracks stay within the cache's budget: the newest and the
    // ones played last are kept, the one played longest ago goes and is
    // fetched again; a track larger than the whole budget stays while it is
    // the newest.
    void cacheKeepsRecentTracksWithinItsBudget() {
        const QString a = freshClip(0.4);
        const QString b = freshClip(0.4);
        const QString c = freshClip(0.4);
        const QString d = freshClip(0.4);
        const qint64 clip = AudioClips::tone(0.4).size();
        player().setCacheBudgetForTests(3 * clip);
        const auto back = qScopeGuard([this] { player().setCacheBudgetForTests(VoicePlayer::kCacheBytes); });
        auto play = [this](const QString& url) {
            player().toggle(m_nextId++, url);
            QTRY_VERIFY_WITH_TIMEOUT(player().currentURLString() == url, 10000);
        };
        for (const QString& url : {a, b, c, a, d})
            play(url);
        QVERIFY(player().isCached(a) && player().isCached(c) && player().isCached(d));
        QVERIFY(!player().isCached(b));
        QVERIFY(player().cachedBytes() <= 3 * clip);
        QCOMPARE(requests(a), 1);
        play(b);
        QCOMPARE(requests(b), 2);
        QVERIFY(!player().isCached(c));

        const QString large = freshClip(2.0);
        play(large);
        play(large);
        QCOMPARE(requests(large), 1);
        QVERIFY(player().isCached(large));
        QCOMPARE(player().cachedBytes(), AudioClips::tone(2.0).size());
    }
};

QTEST_MAIN(TestAudioPlayer)
#include "tst_audioplayer.moc"
