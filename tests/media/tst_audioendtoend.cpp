// A voice note from one end to the other on the live test service: Alice
// records it through the real recorder (a file paced to real time in place of
// the microphone), her chat service uploads and sends it, Bob's client
// receives the message and plays it through the shared player to its end.
#include <QCoroTask>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>

#include "audioclips.h"
#include "chat_service/chatservice.h"
#include "chat_service/chatservicefixture.h"
#include "media/mediapaths.h"
#include "media/voiceplayer.h"
#include "media/voicerecorder.h"
#include "media/voicewaveform.h"
#include "platform/clock.h"
#include "support/sessionfixture.h"
#include "support/testenv.h"
#include "support/testserver.h"

using namespace ChatControls;

namespace {
// Quiet for the first 0.75 s, then a loud 440 Hz tone.
QByteArray quietThenLoud() {
    constexpr int kRate = 44100;
    return AudioClips::wav(kRate * 3, kRate, 1, [](qint64 f) {
        const double amplitude = f < kRate * 3 / 4 ? 0.01 : 0.8;
        return amplitude * std::sin(2 * M_PI * 440.0 * double(f) / kRate);
    });
}

double mean(const QList<float>& values, qsizetype from, qsizetype to) {
    double sum = 0;
    for (qsizetype i = from; i < to; ++i)
        sum += values[i];
    return to > from ? sum / double(to - from) : 0;
}
}  // namespace

class TestAudioEndToEnd : public QObject {
    Q_OBJECT
    TestEnv env;
    TestServer server;
    QTemporaryDir fixtures;

private slots:
    void initTestCase() {
        QVERIFY(server.start());
        QVERIFY(fixtures.isValid());
        Clock::setScale(0.05);
        MediaSettings::setAudioSink(QStringLiteral("fakeaudiosink sync=true"));
    }

    void recordedSentReceivedAndPlayed() {
        const QString source = fixtures.filePath(QStringLiteral("source.wav"));
        {
            QFile file(source);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(quietThenLoud());
        }
        MediaSettings::setAudioSource(QStringLiteral("filesrc location=\"%1\" ! wavparse ! identity sync=true").arg(source));

        const QString bob = SessionFixture::signIn(server, QStringLiteral("bob")).value(QStringLiteral("id")).toString();
        const QString alice = SessionFixture::signIn(server, QStringLiteral("alice")).value(QStringLiteral("id")).toString();
        ChatService a(env.path() + QStringLiteral("/alice.sqlite"));
        ChatService b(env.path() + QStringLiteral("/bob.sqlite"));
        a.setAccountId(alice);
        b.setAccountId(bob);
        const QString direct = idOf(createChat(server, QStringLiteral("private"), {alice, bob}));
        a.connect(QString(), alice);
        b.connect(QString(), bob);
        QTRY_VERIFY_WITH_TIMEOUT(a.isConnected() && b.isConnected(), 10000);

        // Alice records 1.5 s and sends it.
        VoiceRecorder recorder;
        QVERIFY(recorder.start());
        QTest::qWait(1500);
        QCoro::Task<std::optional<VoiceRecorder::Recording>> stopping = recorder.stop();
        const std::optional<VoiceRecorder::Recording> recording = QCoro::waitFor(std::move(stopping));
        QVERIFY(recording);
        QVERIFY2(recording->duration > 1.3 && recording->duration < 1.9, qPrintable(QString::number(recording->duration)));
        QCoro::Task<bool> sending = a.sendVoiceMessage(direct, recording->data, recording->duration);
        QVERIFY(QCoro::waitFor(std::move(sending)));

        // Bob's client receives it over the socket.
        std::optional<Message> received;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                const std::optional<QList<Message>> rows = b.store().messagesOrNil(direct, 100);
                if (!rows)
                    return false;
                for (const Message& m : *rows)
                    if (m.id > 0 && m.senderId == alice && !m.media.isEmpty())
                        received = m;
                return received.has_value();
            }(),
            10000);
        const MediaItem voice = received->media.first();
        QCOMPARE(voice.type, QStringLiteral("audio/m4a"));
        QVERIFY(voice.url.startsWith(QLatin1String("https://")));
        QVERIFY(voice.duration && std::abs(*voice.duration - recording->duration) < 0.01);

        // He plays it: playing, the position moves, the length is the recording's, and it ends.
        VoicePlayer& player = VoicePlayer::shared();
        player.setQueue({});
        player.toggle(received->id, voice.url);
        QTRY_VERIFY_WITH_TIMEOUT(player.isPlaying(received->id, voice.url), 10000);
        const double first = player.progress(received->id, voice.url);
        QTRY_VERIFY_WITH_TIMEOUT(player.progress(received->id, voice.url) > first + 0.1, 3000);
        const double length = player.duration(received->id, voice.url);
        QVERIFY2(std::abs(length - recording->duration) < 0.25, qPrintable(QString::number(length)));
        QTRY_VERIFY_WITH_TIMEOUT(!player.currentURLString(), 5000);
        QVERIFY(!player.isPlaying(received->id, voice.url));

        // Its waveform is quiet where the source was and loud where it was loud.
        QCoro::Task<std::optional<QList<float>>> loading = VoiceWaveform::load(voice.url);
        const std::optional<QList<float>> levels = QCoro::waitFor(std::move(loading));
        QVERIFY(levels && levels->size() >= 10);
        const qsizetype n = levels->size();
        const double quiet = mean(*levels, 0, n * 4 / 10);
        const double loud = mean(*levels, n * 6 / 10, n);
        QVERIFY2(loud > 4 * quiet + 0.1, qPrintable(QStringLiteral("quiet %1 loud %2").arg(quiet).arg(loud)));
    }
};

QTEST_MAIN(TestAudioEndToEnd)
#include "tst_audioendtoend.moc"
