// The kinds of audio a voice note or a song may be, told in the window's
// process by a file's first bytes before anything is sent to the media
// process; everything else is refused there, with the reason the log gives.
#include <QtTest>

#include "craftedaudio.h"
#include "craftedmedia.h"
#include "media/audiokind.h"

// Checks the verdict AudioKind::of gives on short byte strings built in memory, with no server or
// player involved. Qt Test pairs the two slots by name: firstBytes_data fills a table and
// firstBytes runs once per row. The rows share no state, so their order does not matter. Most
// inputs hold just the opening of a file, so an accepted row shows that its signature suffices,
// not that it would play.
class TestAudioKind : public QObject {
    Q_OBJECT
private slots:
    void firstBytes_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<QString>("refusal");
        const QByteArray mp3 = CraftedMedia::silentMp3(3);
        QTest::newRow("MPEG audio") << mp3 << true << "";
        QTest::newRow("MPEG audio behind an ID3 tag") << CraftedAudio::longTitle(40) + mp3 << true << "";
        QTest::newRow("behind an ID3 tag and padding")
            << CraftedAudio::longTitle(40) + QByteArray(300, '\0') + mp3 << true << "";
        // Four bytes of signature after the tag are enough: the verdict rests on what follows the
        // tag, so a tag does not imply MPEG audio.
        QTest::newRow("FLAC behind an ID3 tag") << CraftedAudio::longTitle(5) + QByteArray("fLaC") << true << "";
        QTest::newRow("MP4") << CraftedAudio::nestedMp4(2) << true << "";
        QTest::newRow("FLAC") << CraftedMedia::constantFlac(0.1, 8000, [](double) { return 0; }) << true << "";
        // The explicit length keeps the embedded zero bytes. The last two of the 22 bytes are the
        // little-endian format tag, here 1 for PCM.
        QTest::newRow("PCM in WAV") << QByteArray("RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\x01\0", 22) << true << "";
        QTest::newRow("float in WAV") << QByteArray("RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\x03\0", 22) << true << "";
        // Same header with format tag 0x55, which the refusal gives in decimal: 5 × 16 + 5 = 85.
        QTest::newRow("MP3 in WAV") << QByteArray("RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\x55\0", 22) << false
                                    << "WAV of format 85";
        // The literal is split because A is a hex digit and would otherwise be read as part of the
        // \x20 escape.
        QTest::newRow("AIFF") << QByteArray("FORM\0\0\0\x20" "AIFF", 12) << true << "";
        // The codec name starts at byte 28: 6 + 20 bytes, a segment count of 1, then one segment
        // length (0x13 = 19).
        QTest::newRow("Ogg Opus") << QByteArray("OggS\0\x02", 6) + QByteArray(20, '\0') + QByteArray(1, '\x01') +
                                         QByteArray(1, '\x13') + "OpusHead" << true << "";
        QTest::newRow("Ogg Speex") << QByteArray("OggS\0\x02", 6) + QByteArray(20, '\0') + QByteArray(1, '\x01') +
                                          QByteArray(1, '\x50') + "Speex   " << false << "Ogg of no allowed codec";
        QTest::newRow("MIDI") << CraftedAudio::heldMidi() << false << "MIDI";
        QTest::newRow("tracker module") << CraftedAudio::trackerModule() << false << "a tracker module";
        QTest::newRow("NES music") << QByteArray("NESM\x1a\x01", 6) + QByteArray(120, '\0') << false << "console music";
        QTest::newRow("SNES music") << QByteArray("SNES-SPC700 Sound File Data") << false << "console music";
        QTest::newRow("PNG") << QByteArray("\x89PNG\r\n\x1a\n", 8) << false << "a picture";
        QTest::newRow("SVG") << QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\"/>") << false << "a picture";
        QTest::newRow("MIDI behind an ID3 tag") << CraftedAudio::longTitle(5) + CraftedAudio::heldMidi() << false
                                                << "tags over MIDI";
        // These bytes open with the same run of set bits as an MPEG audio frame; the zero layer
        // bits tell ADTS AAC apart.
        QTest::newRow("raw AAC") << QByteArray::fromHex("FFF15080") << false << "raw AAC";
        // A tag with nothing behind it gets its own reason, distinct from the one for empty input
        // below.
        QTest::newRow("an ID3 tag alone") << CraftedAudio::longTitle(5) << false << "cut off";
        QTest::newRow("nothing") << QByteArray() << false << "no data";
        QTest::newRow("text") << QByteArray("this is not audio") << false << "of no allowed kind";
    }
    void firstBytes() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, allowed);
        QFETCH(QString, refusal);
        const AudioKind::Verdict verdict = AudioKind::of(bytes);
        QCOMPARE(verdict.allowed(), allowed);
        // Compared exactly, so rewording a reason breaks its row; allowed rows also require this
        // to be empty.
        QCOMPARE(verdict.refusal, refusal);
    }
};

QTEST_APPLESS_MAIN(TestAudioKind)
#include "tst_audiokind.moc"
