// The bubbles' view models and the now-playing model over the real player.
#include <QCoroTask>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

#include "audioclips.h"
#include "craftedmedia.h"
#include "media/audioartwork.h"
#include "media/audiobarmodel.h"
#include "media/filemessageviewmodel.h"
#include "media/filetransfer.h"
#include "media/mediafiles.h"
#include "media/mediapaths.h"
#include "media/mediaprocess.h"
#include "media/musicmessageviewmodel.h"
#include "media/voicemessageviewmodel.h"
#include "media/voiceplayer.h"
#include "media/voicewaveform.h"
#include "platform/l10n.h"
#include "platform/notificationcenter.h"
#include "support/testenv.h"
#include "support/testserver.h"

namespace {
QVariantList asVariants(const QList<float>& levels) {
    QVariantList out;
    for (float v : levels)
        out.append(v);
    return out;
}

QVariantMap playbackState(const QString& url, qint64 id, bool playing, double progress, double current, double duration) {
    return {{QStringLiteral("url"), url}, {QStringLiteral("messageId"), QVariant::fromValue<qint64>(id)},
            {QStringLiteral("playing"), playing}, {QStringLiteral("progress"), progress},
            {QStringLiteral("current"), current}, {QStringLiteral("duration"), duration}};
}

// A state of its track as the player hands it to the bubble (its observer).
void deliver(AudioBubbleModel& bubble, const QVariantMap& state) { static_cast<TrackObserver&>(bubble).trackChanged(state); }
}  // namespace

class TestAudioBubbles : public QObject {
    Q_OBJECT
    TestEnv m_env;
    TestServer m_server;
    int m_counter = 0;

    VoicePlayer& player() { return VoicePlayer::shared(); }
    QString put(const QByteArray& bytes) { return AudioClips::store(m_server, bytes); }
    // An address on the service's media host that nothing is stored under.
    QString onMediaHost(const QString& path) const { return QStringLiteral("https://%1/%2").arg(m_server.mediaHost(), path); }
    QString clip(double seconds) { return put(AudioClips::tone(seconds, 22050, 0.5, 200 + ++m_counter)); }
    static QString mediaPath(const QString& url) { return QStringLiteral("/media") + QUrl(url).path(); }

private slots:
    void initTestCase() {
        QVERIFY(m_server.start());
        MediaSettings::setAudioSink(QStringLiteral("fakeaudiosink sync=true"));
    }
    void init() {
        player().stop();
        player().setQueue({});
        m_server.clearJournal();
        m_server.control("POST", QStringLiteral("media/behaviour/clear"));
    }

    // An upload still running: disabled look, placeholder bars, nothing
    // fetched, and clicks do nothing.
    void voiceWithoutAddressIsInert() {
        VoiceMessageViewModel vm;
        vm.configure(77, QString(), 12, QString());
        QVERIFY(!vm.buttonEnabled());
        QCOMPARE(vm.levels(), asVariants(VoiceWaveform::placeholder(77, 48)));
        QCOMPARE(vm.durationText(), QStringLiteral("0:12"));
        vm.playTapped();
        vm.tapAt(50, 100);
        QVERIFY(!player().currentURLString());
        QVERIFY(!player().isLoading(77, QString()));
        QCOMPARE(m_server.journal().size(), 0);
    }

    // Durations, the loading mark, scrubbing and the queue guard against the
    // real player.
    void voiceFollowsThePlayer() {
        const QString url = clip(3.0);
        VoiceMessageViewModel vm;
        int ensured = 0;
        vm.setOnEnsureQueue([&] { ++ensured; });
        vm.configure(1, url, 0, QString());
        QCOMPARE(vm.durationText(), QString());  // no length known, not current

        player().toggle(1, url);
        QVERIFY(vm.loading());
        VoiceMessageViewModel recycled;  // a bubble bound while the download runs
        recycled.configure(9, url, 0, QString());
        recycled.reset();
        recycled.configure(1, url, 0, QString());
        QVERIFY(recycled.loading());
        QTRY_VERIFY_WITH_TIMEOUT(player().isPlaying(1, url), 5000);
        QVERIFY(!vm.loading());
        QCOMPARE(vm.playSymbol(), QStringLiteral("pause.fill"));
        QTRY_VERIFY_WITH_TIMEOUT(vm.progress() > 0.05, 10000);

        VoiceMessageViewModel late;
        late.configure(1, url, 0, QString());
        QVERIFY(qAbs(late.totalDuration() - 3.0) < 0.05);  // the player's duration adopted

        // Dragging: the label follows the pointer; playback updates change only the symbol.
        vm.panChanged(50, 100);
        QVERIFY(vm.isScrubbing());
        QCOMPARE(vm.durationText(), QStringLiteral("0:02"));  // 3 s × 0.5 = 1.5 → 0:02
        QCOMPARE(vm.progress(), 0.5);
        QTest::qWait(200);
        QCOMPARE(vm.progress(), 0.5);
        vm.panEnded(80, 100);
        QVERIFY(!vm.isScrubbing());
        QVERIFY(qAbs(player().progress(1, url) - 0.8) < 0.05);
        QCOMPARE(ensured, 0);  // the current track needs no queue

        // Another message with the same address stays idle.
        VoiceMessageViewModel twin;
        twin.configure(2, url, 3, QString());
        QTest::qWait(150);
        QCOMPARE(twin.playSymbol(), QStringLiteral("play.fill"));
        QCOMPARE(twin.progress(), 0.0);
        QCOMPARE(twin.durationText(), QStringLiteral("0:03"));

        // Tapping the twin's waveform installs the queue and starts it there.
        twin.setOnEnsureQueue([&] { ++ensured; });
        twin.tapAt(25, 100);
        QCOMPARE(ensured, 1);
        QTRY_VERIFY_WITH_TIMEOUT(player().isPlaying(2, url), 10000);
        // Announced once its sound flows, a little past where it began.
        QVERIFY(player().progress(2, url) > 0.2 && player().progress(2, url) < 0.25 + VoicePlayer::kFlowingSeconds / 3 + 0.05);
        QTRY_COMPARE(vm.playSymbol(), QStringLiteral("play.fill"));
        QCOMPARE(vm.progress(), 0.0);
    }

    // One length, one rounding: a voice note's bubble shows the length its
    // message gives (the sender's recorded length), on the sender's side and
    // the receiver's, until the file's own is measured; the engine's length
    // while it plays is not a measure. Once its waveform's decode tells it
    // (or, where the message gives none, the media process as it plays it),
    // a length that differs from the message's by more than a second is
    // shown on both sides instead, and one that differs by less keeps the
    // message's. A bubble whose message gives none shows the file's. Real
    // files, played by the real player.
    void voiceLengthIsTheMessages_data() {
        QTest::addColumn<double>("message");
        QTest::addColumn<double>("file");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::newRow("4.541 s, the file 4.49 s") << 4.541 << 4.49 << "0:05" << "0:05";
        QTest::newRow("4.49 s, the file 4.541 s") << 4.49 << 4.541 << "0:04" << "0:04";
        QTest::newRow("4.5 s, the file 4.46 s") << 4.5 << 4.46 << "0:05" << "0:05";
        QTest::newRow("59.5 s, the file 59.45 s") << 59.5 << 59.45 << "1:00" << "1:00";
        QTest::newRow("none: the file's 4.541 s") << 0.0 << 4.541 << "" << "0:05";
        QTest::newRow("5 s, the file 19.5 s") << 5.0 << 19.5 << "0:05" << "0:20";
        QTest::newRow("0:01 over a 5-minute file") << 1.0 << 300.0 << "0:01" << "5:00";
        QTest::newRow("30 s, the file 2 s") << 30.0 << 2.0 << "0:30" << "0:02";
    }
    void voiceLengthIsTheMessages() {
        QFETCH(double, message);
        QFETCH(double, file);
        QFETCH(QString, before);
        QFETCH(QString, after);
        constexpr int kRate = 8000;
        const QString url = put(AudioClips::wav(qint64(std::llround(file * kRate)), kRate, 1,
                                                [n = ++m_counter](qint64 f) { return (f + n) % 40 < 20 ? 0.3 : -0.3; }));
        VoiceMessageViewModel sent;
        VoiceMessageViewModel received;
        // With a title: no waveform is asked for by the bubbles themselves.
        sent.configure(1, url, message, QStringLiteral("sent"));
        received.configure(2, url, message, QStringLiteral("received"));
        QCOMPARE(sent.durationText(), before);
        QCOMPARE(received.durationText(), before);
        // The receiver plays it a moment: the engine's length is not the
        // file's (the playing bubble shows it only while its message gives none).
        player().toggle(2, url);
        QTRY_VERIFY_WITH_TIMEOUT(player().isPlaying(2, url), 10000);
        // Where the message gives none, the media process measures the
        // file's own as it starts to play.
        if (!(message > 0))
            QTRY_COMPARE(sent.durationText(), after);
        player().stop();
        if (message > 0) {
            QCOMPARE(received.durationText(), before);
            QCOMPARE(sent.durationText(), before);
        }
        // Its waveform's decode measures it.
        VoiceWaveform::clearCacheForTests();
        QVERIFY(QCoro::waitFor(VoiceWaveform::load(url)));
        QCOMPARE(received.durationText(), after);
        QCOMPARE(sent.durationText(), after);
        // A bubble bound afterwards shows it at once.
        VoiceMessageViewModel later;
        later.configure(3, url, message, QStringLiteral("later"));
        QCOMPARE(later.durationText(), after);
    }

    // A header that tells too little (an MP3 whose first frame claims 40
    // frames of the 200 it holds) does not make the length: while the track
    // plays past it (and past the message's) the bubble never reads less
    // in all than the time played, and once the track has played to its
    // end, the length it played is the file's.
    void aLyingHeaderIsCorrectedByTheEnd() {
        const QString url = put(CraftedMedia::silentMp3(200, 40));
        MusicMessageViewModel bubble;
        bubble.configure(7, url, 2, QStringLiteral("short.mp3"));
        QCOMPARE(bubble.durationText(), QStringLiteral("0:02"));
        QStringList shortTotals;
        QObject watch;
        connect(&bubble, &MusicMessageViewModel::lookChanged, &watch, [&] {
            const QStringList pair = bubble.durationText().split(QStringLiteral(" / "));
            auto seconds = [](const QString& text) { return text.section(':', 0, 0).toInt() * 60 + text.section(':', 1).toInt(); };
            if (pair.size() == 2 && seconds(pair[1]) < seconds(pair[0]))
                shortTotals << bubble.durationText();
        });
        player().toggle(7, url);
        QTRY_VERIFY_WITH_TIMEOUT(player().isPlaying(7, url), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!player().currentURLString(), 20000);
        QCOMPARE(bubble.durationText(), QStringLiteral("0:05"));  // 200 × 1152 / 44100 = 5.2 s
        QVERIFY2(shortTotals.isEmpty(), qPrintable(shortTotals.join(QStringLiteral(", "))));
        QVERIFY(player().fileDuration(url) > 5.0);
    }

    // A voice note's waveform tells the file's length before anybody plays it.
    void waveformTellsTheFilesLength() {
        VoiceWaveform::clearCacheForTests();
        const QString url = put(AudioClips::wav(8000 * 300, 8000, 1, [](qint64 f) { return f % 50 < 25 ? 0.2 : -0.2; }));
        VoiceMessageViewModel bubble;
        bubble.configure(5, url, 1, QString());
        QCOMPARE(bubble.durationText(), QStringLiteral("0:01"));
        QTRY_COMPARE_WITH_TIMEOUT(bubble.durationText(), QStringLiteral("5:00"), 20000);
    }

    // A bubble hears its own track from the player and nothing else: what
    // goes out on the notification bus does not reach it, and a state whose
    // keys are mistyped is read with the defaults or not taken as its own.
    void voiceFiltersNotifications() {
        const QString url = clip(2.0);
        player().toggle(3, url);
        QTRY_VERIFY_WITH_TIMEOUT(player().isPlaying(3, url), 5000);
        player().toggle(3, url);  // paused: no ticks of its own
        VoiceMessageViewModel vm;
        vm.configure(3, url, 2, QString());
        const double before = vm.progress();
        NotificationCenter::defaultCenter().post(QStringLiteral("VoicePlaybackChanged"),
                                                 playbackState(url, 3, true, 0.9, 1.8, 2));
        QCOMPARE(vm.progress(), before);
        deliver(vm, {{QStringLiteral("url"), url}, {QStringLiteral("messageId"), 3}});  // an int, not a 64-bit id
        QCOMPARE(vm.progress(), before);
        deliver(vm, {{QStringLiteral("url"), url}, {QStringLiteral("messageId"), QVariant::fromValue<qint64>(3)},
                     {QStringLiteral("progress"), QStringLiteral("half")}});
        QCOMPARE(vm.progress(), 0.0);
        QCOMPARE(vm.playSymbol(), QStringLiteral("play.fill"));
    }

    // Two bindings in a row: the first one's waveform, no longer wanted
    // once its bubble shows another message, is withdrawn before the media
    // process is asked; nothing lands on the second. A bubble that shows
    // the note again has it drawn.
    void lateWaveformIsDropped() {
        VoiceWaveform::clearCacheForTests();
        const QString slow = clip(1.0);
        m_server.control("POST", QStringLiteral("media/behaviour"),
                         {{QStringLiteral("path"), mediaPath(slow)}, {QStringLiteral("bytes_per_second"), 80000}});
        const qint64 jobs = MediaProcess::shared().jobsStarted();
        VoiceMessageViewModel vm;
        vm.configure(10, slow, 1, QString());
        vm.reset();
        vm.configure(11, QString(), 1, QString());
        QTRY_VERIFY_WITH_TIMEOUT(MediaFiles::isKept(slow), 5000);
        QTest::qWait(50);
        QVERIFY(!VoiceWaveform::cached(slow));
        QCOMPARE(MediaProcess::shared().jobsStarted(), jobs);
        QCOMPARE(vm.levels(), asVariants(VoiceWaveform::placeholder(11, 48)));
        VoiceMessageViewModel again;
        again.configure(10, slow, 1, QString());
        QTRY_VERIFY_WITH_TIMEOUT(VoiceWaveform::cached(slow).has_value(), 5000);
        QTRY_COMPARE(again.levels(), asVariants(*VoiceWaveform::cached(slow)));
        QCOMPARE(vm.levels(), asVariants(VoiceWaveform::placeholder(11, 48)));
    }

    void musicIcon_data() {
        QTest::addColumn<bool>("playing");
        QTest::addColumn<bool>("active");
        QTest::addColumn<QString>("symbol");
        QTest::newRow("idle") << false << false << "music.note";
        QTest::newRow("current, paused") << false << true << "play.fill";
        QTest::newRow("playing") << true << true << "pause.fill";
    }
    void musicIcon() {
        QFETCH(bool, playing);
        QFETCH(bool, active);
        QFETCH(QString, symbol);
        MusicMessageViewModel vm;
        vm.configure(1, QString(), 10, QStringLiteral("T"));
        vm.updateIcon(playing, active);
        QCOMPARE(vm.symbol(), symbol);
        QCOMPARE(vm.symbolSize(), 20);  // no cover art
    }

    // A file without tags keeps the caller's title, and the player learns
    // that title without an artist; a click in the middle of a 200 s track
    // shows "1:40 / 3:20" at once.
    void musicWithoutTags() {
        AudioArtwork::clearForTests();
        const QString url = clip(1.0);
        MusicMessageViewModel vm;
        vm.configure(20, url, 200, QStringLiteral("song.wav"));
        QCOMPARE(vm.title(), QStringLiteral("song.wav"));
        QCOMPARE(vm.symbol(), QStringLiteral("music.note"));
        QTest::qWait(500);
        QCOMPARE(vm.title(), QStringLiteral("song.wav"));
        QVERIFY(vm.artist().isEmpty());
        QVERIFY(!vm.hasArtwork());
        player().setQueue({});
        player().toggle(20, url);
        QTRY_VERIFY_WITH_TIMEOUT(player().isPlaying(20, url), 5000);
        QCOMPARE(player().currentTitle(), QStringLiteral("song.wav"));
        QVERIFY(!player().currentArtist());
        player().stop();

        MusicMessageViewModel long200;
        long200.configure(22, onMediaHost(QStringLiteral("long.mp3")), 200, QStringLiteral("long"));
        long200.tapAt(50, 100);
        QCOMPARE(long200.durationText(), QStringLiteral("1:40 / 3:20"));
        // Before the duration is known, only the elapsed time shows.
        MusicMessageViewModel fresh;
        fresh.configure(21, onMediaHost(QStringLiteral("a.mp3")), 0, QStringLiteral("a"));
        deliver(fresh, playbackState(onMediaHost(QStringLiteral("a.mp3")), 21, true, 0.3, 4, 0));
        QCOMPARE(fresh.durationText(), QStringLiteral("0:04"));
    }

    void fileStates_data() {
        QTest::addColumn<double>("fraction");
        QTest::addColumn<QString>("size");
        QTest::addColumn<double>("ring");
        QTest::addColumn<QString>("subtitle");
        QTest::newRow("tiny fraction") << 0.004 << "2 MB" << 0.02 << "0% · 2 MB";
        QTest::newRow("0.555") << 0.555 << "2 MB" << 0.555 << "56% · 2 MB";
        QTest::newRow("0.125") << 0.125 << "2 MB" << 0.125 << "13% · 2 MB";
        QTest::newRow("no size") << 0.5 << "" << 0.5 << "50%";
    }
    void fileStates() {
        QFETCH(double, fraction);
        QFETCH(QString, size);
        QFETCH(double, ring);
        QFETCH(QString, subtitle);
        FileMessageViewModel vm;
        vm.configure(onMediaHost(QStringLiteral("f.pdf")), QStringLiteral("f.pdf"), size, QStringLiteral("doc.text"),
                     false);
        QCOMPARE(vm.state(), QStringLiteral("notDownloaded"));
        QCOMPARE(vm.symbol(), QStringLiteral("arrow.down"));
        vm.render({FileMessageViewModel::Kind::Downloading, fraction});
        QVERIFY(vm.ringVisible());
        QCOMPARE(vm.ringEnd(), ring);
        QCOMPARE(vm.subtitle(), subtitle);
        QCOMPARE(vm.symbol(), QStringLiteral("xmark"));
        QCOMPARE(vm.symbolSize(), 14);
    }

    // Uploading shows the sending text and ignores notifications; another
    // address's notification is ignored; a finished download shows the kind.
    void fileFollowsItsOwnAddress() {
        L10n::shared().setLanguage(QStringLiteral("en"));
        FileMessageViewModel vm;
        vm.configure(QString(), QStringLiteral("up.pdf"), QStringLiteral("1 KB"), QStringLiteral("doc.text"), true);
        QCOMPARE(vm.state(), QStringLiteral("uploading"));
        QVERIFY(vm.spinning());
        QVERIFY(!vm.symbolVisible());
        QCOMPARE(vm.subtitle(), L10n::shared().localized(QStringLiteral("sending")));
        QVERIFY(vm.subtitle() != QStringLiteral("sending"));

        const QString url = put(QByteArray(3000, 'f'));
        vm.reset();
        vm.configure(url, QStringLiteral("f.pdf"), QStringLiteral("3 KB"), QStringLiteral("doc.text"), false);
        QSignalSpy looks(&vm, &FileMessageViewModel::lookChanged);
        NotificationCenter::defaultCenter().post(QStringLiteral("brelo.fileTransfer.changed"),
                                                 {{QStringLiteral("url"), onMediaHost(QStringLiteral("other"))}});
        QCOMPARE(looks.size(), 0);
        FileTransfer::shared().start(url, QStringLiteral("f.pdf"), false);
        QCOMPARE(vm.state(), QStringLiteral("downloading"));
        QTRY_COMPARE_WITH_TIMEOUT(vm.state(), QStringLiteral("downloaded"), 5000);
        QCOMPARE(vm.symbol(), QStringLiteral("doc.text"));
        QCOMPARE(vm.symbolBold(), false);
        QCOMPARE(vm.subtitle(), QStringLiteral("3 KB"));

        FileMessageViewModel other;
        other.configure(url, QStringLiteral("f.pdf"), QString(), QStringLiteral("doc.text"), false);
        QCOMPARE(other.state(), QStringLiteral("downloaded"));  // found at binding
    }

    // The now-playing model: a titled track shows the bar, rising progress,
    // play() never pauses, stop hides the bar and keeps the title, and an
    // unchanged queue is not republished.
    void nowPlayingModel() {
        AudioBarModel& bar = AudioBarModel::shared();
        const QString a = clip(3.0);
        const QString b = clip(3.0);
        const VoicePlayer::QueueTrack ta{1, a, QStringLiteral("Alpha"), std::nullopt};
        const VoicePlayer::QueueTrack tb{2, b, QStringLiteral("Beta"), QStringLiteral("Band")};
        player().setQueue({ta, tb});
        QSignalSpy queueSpy(&bar, &AudioBarModel::queueTracksChanged);
        bar.play(ta);
        QTRY_VERIFY_WITH_TIMEOUT(bar.visible(), 5000);
        QCOMPARE(bar.title(), QStringLiteral("Alpha"));
        QVERIFY(bar.artist().isEmpty());
        QCOMPARE(bar.queueCount(), 2);
        QVERIFY(bar.canNext() && !bar.canPrev());
        QCOMPARE(bar.speedText(), QStringLiteral("1.0x"));
        const double p1 = bar.progress();
        QTRY_VERIFY(bar.progress() > p1);
        QCOMPARE(queueSpy.size(), 1);
        player().setQueue({ta, tb});
        QTest::qWait(100);
        QCOMPARE(queueSpy.size(), 1);
        player().setQueue({tb, ta});
        QTRY_COMPARE(queueSpy.size(), 2);

        bar.play(ta);  // current and playing: nothing
        QVERIFY(player().isPlaying(1, a));
        player().toggle(1, a);
        bar.play(ta);  // current and paused: resumes
        QVERIFY(player().isPlaying(1, a));
        bar.play(tb);
        QTRY_VERIFY_WITH_TIMEOUT(player().isPlaying(2, b), 5000);
        QTRY_COMPARE(bar.artist(), QStringLiteral("Band"));
        QCOMPARE(bar.queue()->data(bar.queue()->index(0), PlaybackQueueModel::CurrentRole).toBool(), true);
        QCOMPARE(bar.queue()->data(bar.queue()->index(1), PlaybackQueueModel::CurrentRole).toBool(), false);

        player().stop();
        QVERIFY(!bar.visible());
        QCOMPARE(bar.title(), QStringLiteral("Beta"));
    }

    // A track without a known title never shows the bar.
    void untitledTrackHidesTheBar() {
        const QString url = clip(1.0);
        player().toggle(30, url);
        QTRY_VERIFY_WITH_TIMEOUT(player().isPlaying(30, url), 5000);
        QTest::qWait(100);
        QVERIFY(!AudioBarModel::shared().visible());
    }
};

QTEST_MAIN(TestAudioBubbles)
#include "tst_audiobubbles.moc"
