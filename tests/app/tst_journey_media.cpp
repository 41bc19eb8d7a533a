// Media in a conversation, as a user meets them: a photo opened full screen
// and closed with Escape, a voice note played and sought with the
// now-playing bar over the chat, a song showing its own tags and cover, a
// document downloading and then opening in the desktop's application — and
// what the user is told when there is no microphone, no sound output, no
// application for a file, or when the queue's next voice note cannot be
// played while the user is away from its chat. Chats full of photos, once
// left, keep no freed memory from the system. Sound goes to a private sound server; the desktop's
// applications are a stand-in the test registers.
#include "journeyfixture.h"

#include <QFile>
#include <QPainter>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cmath>

#include "app/fontsetup.h"
#include "platform/bidi.h"
#include "platform/heaptrim.h"
#include "support/anonmemory.h"
#include "../media/audioclips.h"
#include "support/desktopapps.h"
#include "support/sounddaemon.h"

namespace {
QJsonObject mediaItem(const QString& url, const QString& type, const QString& name, std::optional<double> duration = {},
                      std::optional<qint64> size = {}) {
    QJsonObject o{{"url", url}, {"type", type}, {"name", name}};
    if (duration)
        o.insert("duration", *duration);
    if (size)
        o.insert("size", *size);
    return o;
}

// A photo as a camera's JPEG: a colour wash with grain, different for each seed.
QByteArray photoJpeg(int seed) {
    QImage image(1280, 960, QImage::Format_RGB32);
    QRandomGenerator random(seed);
    const QRgb base = random.bounded(0x1000000u);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, 0xff000000u | ((base + random.bounded(0x202020u) + uint(x * 3 + y)) & 0xffffffu));
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 85);
    return out;
}

QByteArray photoPng() {
    QImage image(800, 500, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, 800, 500);
    g.setColorAt(0, QColor(250, 190, 120));
    g.setColorAt(1, QColor(90, 70, 170));
    p.fillRect(image.rect(), g);
    p.end();
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}
}  // namespace

class TestJourneyMedia : public QObject {
    Q_OBJECT
    Journey j;
    SoundDaemon sound;
    QTemporaryDir desktop;
    QString opened;  // the stand-in application writes here what it opens
    QString bob, mediaChat, filesChat, queueChat;
    QStringList photoChats;
    QString voiceUrl, docUrl;
    qint64 photoId = 0, voiceId = 0, songId = 0, docId = 0, strangeId = 0, secondVoiceId = 0;

    QString screenOf(const QString& chatId) const { return QStringLiteral("stackedScreen_chat:") + chatId; }
    // The cell of a message that the open conversation shows.
    QQuickItem* cellOf(qint64 messageId) {
        QQuickItem* list = j.item(QStringLiteral("messageList"));
        if (!list)
            return nullptr;
        const int count = list->property("count").toInt();
        for (int i = 0; i < count; ++i) {
            QQuickItem* cell = nullptr;
            QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, cell), Q_ARG(int, i));
            if (cell && cell->property("messageId").toLongLong() == messageId)
                return cell;
        }
        return nullptr;
    }
    QQuickItem* partOf(qint64 messageId, const QString& name) { return Journey::child(cellOf(messageId), name); }
    // A message the service stores (and, with deliver, pushes to the chat's
    // members); its id.
    qint64 post(const QString& chatId, const QString& sender, const QString& text, bool deliver, const QJsonObject& extra) {
        return ChatControls::postMessage(j.server, chatId, sender, text, deliver, extra).value("id").toInteger();
    }
    QString textOf(QQuickItem* it) const { return it ? it->property("text").toString() : QString(); }
    // Clicks at a fraction of an item's width, half way down, once it is still.
    bool clickAcross(QQuickItem* it, double fraction) {
        return it && QmlScreen::clickWhenStill(it, Qt::LeftButton, Qt::NoModifier,
                                               QPointF(it->width() * fraction, it->height() / 2), Journey::kPatienceMs);
    }
    void openChat(const QString& chatId) {
        if (j.shown(screenOf(chatId)))
            return;
        for (const QString& other : QStringList{mediaChat, filesChat, queueChat} + photoChats)
            if (other != chatId && j.shown(screenOf(other))) {
                j.key(Qt::Key_Escape);
                QTRY_VERIFY(!j.shown(screenOf(other)));
            }
        QTRY_VERIFY(j.shown(QStringLiteral("chatRow_") + chatId));
        QVERIFY(j.click(QStringLiteral("chatRow_") + chatId));
        QTRY_VERIFY(j.shown(screenOf(chatId)));
        // Slid in all the way.
        QTRY_VERIFY(std::abs(j.item(screenOf(chatId))->mapToScene(QPointF(0, 0)).x()) < 0.5);
    }
    // The now-playing bar, come down all the way.
    void waitForBar() {
        QTRY_VERIFY(j.shown(QStringLiteral("barClose")));
        QQuickItem* overlay = j.item(QStringLiteral("conversationNowPlaying"));
        QQuickItem* bar = j.item(QStringLiteral("barClose"));
        QTRY_VERIFY(bar->mapToScene(QPointF(0, 0)).y() >= overlay->mapToScene(QPointF(0, 0)).y());
        QTest::qWait(250);
    }
    // The screen's alert with that text; Escape closes it and the chat stays.
    void expectAlert(const QString& key, const QString& screenshot = {}) {
        QTRY_VERIFY_WITH_TIMEOUT(j.shown(QStringLiteral("infoAlertText")), 15000);
        QCOMPARE(textOf(j.item(QStringLiteral("infoAlertText"))), L10n::shared().localized(key));
        if (!screenshot.isEmpty())
            QVERIFY(!j.grab(screenshot).isNull());
        j.key(Qt::Key_Escape);
        QTRY_VERIFY(!j.shown(QStringLiteral("infoAlertText")));
        QTest::qWait(200);
        QVERIFY(j.shown(screenOf(mediaChat)) || j.shown(screenOf(filesChat)) || j.shown(screenOf(queueChat)));
    }

private slots:
    void initTestCase() {
        QmlScreen::failOnQmlWarnings();
        QVERIFY2(sound.start(), qPrintable(sound.log()));
        DesktopApps::isolate(desktop.path());
        opened = desktop.path() + QStringLiteral("/opened.txt");
        QVERIFY(DesktopApps::registerStandIn(QStringLiteral("application/pdf"), opened));
        QVERIFY(j.start());
        bob = j.seedPeer(QStringLiteral("bob.stone"), QStringLiteral("Bob"));

        mediaChat = j.directChat(bob);
        QJsonObject photo = mediaItem(j.putFile(photoPng(), QStringLiteral("image/png")), QStringLiteral("image/png"),
                                      QStringLiteral("dunes.png"));
        photo.insert("width", 800);
        photo.insert("height", 500);
        photoId = post(mediaChat, bob, QString(), false, {{"media", QJsonArray{photo}}});
        voiceUrl = j.putFile(AudioClips::tone(20.0, 8000, 0.5, 294), QStringLiteral("audio/wav"));
        voiceId = post(mediaChat, bob, QString(), false,
                         {{"media", QJsonArray{mediaItem(voiceUrl, QStringLiteral("audio/mp4"), QStringLiteral("voice.m4a"), 20.0)}}});
        const QString song = j.putFile(AudioClips::taggedClip("Night Drive", "Kavinsky Lane", true, 8.0),
                                       QStringLiteral("audio/wav"));
        songId = post(mediaChat, j.me, QString(), false,
                        {{"media", QJsonArray{mediaItem(song, QStringLiteral("audio/wav"), QStringLiteral("night-drive.wav"), 8.0)}}});
        docUrl = j.putFile(QByteArray("%PDF-1.4\n") + QByteArray(400000, 'q'), QStringLiteral("application/pdf"));
        docId = post(mediaChat, bob, QString(), true,
                       {{"media", QJsonArray{mediaItem(docUrl, QStringLiteral("application/pdf"), QStringLiteral("Site plan.pdf"),
                                                       std::nullopt, 400009)}}});

        filesChat = j.directChat(j.seedPeer(QStringLiteral("cleo.ray"), QStringLiteral("Cleo")));
        QVERIFY(j.show({960, 1000}));
    }
    void init() { QmlScreen::failOnQmlWarnings(); }

    // (e) A click on the photo shows it full screen; Escape closes the
    // viewer and leaves the chat where it was.
    void photoOpensTheViewer() {
        openChat(mediaChat);
        QTRY_VERIFY_WITH_TIMEOUT(partOf(photoId, QStringLiteral("photo")) &&
                                     partOf(photoId, QStringLiteral("photo"))->property("ready").toBool(),
                                 10000);
        QVERIFY(j.click(partOf(photoId, QStringLiteral("photo"))));
        QTRY_VERIFY(j.shown(QStringLiteral("imageViewerPicture")));
        j.key(Qt::Key_Escape);
        QTRY_VERIFY(!j.shown(QStringLiteral("imageViewerPicture")));
        QTest::qWait(400);
        QVERIFY(j.shown(screenOf(mediaChat)));
        QVERIFY(cellOf(photoId));
    }

    // (f) Play shows the playing state and the now-playing bar; a click half
    // way along the waveform moves the position there; the bar's close stops it.
    void voicePlaysAndSeeks() {
        openChat(mediaChat);
        QTRY_VERIFY(partOf(voiceId, QStringLiteral("voicePlayButton")));
        QVERIFY(j.click(partOf(voiceId, QStringLiteral("voicePlayButton"))));
        QTRY_COMPARE_WITH_TIMEOUT(partOf(voiceId, QStringLiteral("voicePlaySymbol"))->property("symbol").toString(),
                                  QStringLiteral("pause.fill"), 10000);
        QTRY_VERIFY(j.shown(QStringLiteral("barTitle")));
        QCOMPARE(textOf(j.item(QStringLiteral("barTitle"))), L10n::shared().localized(QStringLiteral("voice_message")));
        QQuickItem* waveform = partOf(voiceId, QStringLiteral("voiceWaveform"));
        QVERIFY(waveform->property("progress").toDouble() < 0.2);
        QVERIFY(clickAcross(waveform, 0.5));
        QTRY_VERIFY(waveform->property("progress").toDouble() >= 0.48);
        QVERIFY(waveform->property("progress").toDouble() < 0.7);
        // Still playing from there, the time following.
        QTRY_VERIFY(waveform->property("progress").toDouble() > 0.5);
        QCOMPARE(partOf(voiceId, QStringLiteral("voicePlaySymbol"))->property("symbol").toString(), QStringLiteral("pause.fill"));
        QVERIFY(textOf(partOf(voiceId, QStringLiteral("voiceDuration"))).startsWith(QStringLiteral("0:1")));

        // Another voice note comes in while this one plays: its bubble
        // appears and reads its own waveform, and the playing one goes on.
        const QString nextUrl = j.putFile(AudioClips::tone(3.0, 8000, 0.5, 330), QStringLiteral("audio/wav"));
        const qint64 nextId = post(mediaChat, bob, QString(), true,
                                   {{"media", QJsonArray{mediaItem(nextUrl, QStringLiteral("audio/mp4"),
                                                                   QStringLiteral("voice.m4a"), 3.0)}}});
        QTRY_VERIFY_WITH_TIMEOUT(partOf(nextId, QStringLiteral("voiceWaveform")), 10000);
        // A steady tone: every bar of its own waveform at full height (the
        // placeholder before it varies).
        const auto decoded = [&] {
            const QVariantList levels = partOf(nextId, QStringLiteral("voiceWaveform"))->property("levels").toList();
            return !levels.isEmpty() &&
                   std::all_of(levels.begin(), levels.end(), [](const QVariant& v) { return v.toDouble() > 0.95; });
        };
        QTRY_VERIFY_WITH_TIMEOUT(decoded(), 10000);
        QCOMPARE(partOf(voiceId, QStringLiteral("voicePlaySymbol"))->property("symbol").toString(), QStringLiteral("pause.fill"));
        QCOMPARE(partOf(nextId, QStringLiteral("voicePlaySymbol"))->property("symbol").toString(), QStringLiteral("play.fill"));

        waitForBar();
        QVERIFY(j.click(QStringLiteral("barClose")));
        QTRY_VERIFY(!j.shown(QStringLiteral("barTitle")));
        QTRY_COMPARE(partOf(voiceId, QStringLiteral("voicePlaySymbol"))->property("symbol").toString(), QStringLiteral("play.fill"));
    }

    // (f) A song shows the title, artist and cover of its own tags, and the
    // bar names it when it plays.
    void musicShowsItsTags() {
        openChat(mediaChat);
        QTRY_VERIFY(partOf(songId, QStringLiteral("musicTitle")));
        QTRY_COMPARE_WITH_TIMEOUT(textOf(partOf(songId, QStringLiteral("musicTitle"))), QStringLiteral("Night Drive"), 10000);
        QTRY_COMPARE(textOf(partOf(songId, QStringLiteral("musicArtist"))), QStringLiteral("Kavinsky Lane"));
        QVERIFY(partOf(songId, QStringLiteral("musicArtist"))->isVisible());
        QTRY_VERIFY(partOf(songId, QStringLiteral("musicArtwork"))->isVisible());
        QVERIFY(j.click(QStringLiteral("musicTile")));
        QTRY_COMPARE_WITH_TIMEOUT(textOf(j.item(QStringLiteral("barTitle"))), QStringLiteral("Night Drive"), 10000);
        QCOMPARE(textOf(j.item(QStringLiteral("barArtist"))), QStringLiteral("Kavinsky Lane"));
        QTRY_COMPARE(partOf(songId, QStringLiteral("musicSymbol"))->property("symbol").toString(), QStringLiteral("pause.fill"));
        waitForBar();
        QVERIFY(j.click(QStringLiteral("barClose")));
        QTRY_VERIFY(!j.shown(QStringLiteral("barTitle")));
    }

    // The queue goes on while the user is back on the chat list; its next
    // voice note cannot be had (gone from the service). The bar goes and a
    // notice says why, there on the list, with no alert left waiting in the
    // chat; it goes by itself. Back in the chat, the same failure is the
    // chat's alert.
    void nextTrackFailsAwayFromItsChat() {
        queueChat = j.directChat(j.seedPeer(QStringLiteral("dana.k"), QStringLiteral("Dana")));
        const QString shortVoice = j.putFile(AudioClips::tone(1.5, 8000, 0.5, 440), QStringLiteral("audio/wav"));
        const qint64 first = post(queueChat, bob, QString(), false,
                                  {{"media", QJsonArray{mediaItem(shortVoice, QStringLiteral("audio/mp4"),
                                                                  QStringLiteral("voice.m4a"), 1.5)}}});
        const QString gone = shortVoice.left(shortVoice.lastIndexOf(QLatin1Char('/')) + 1) + QStringLiteral("gone.m4a");
        const qint64 second = post(queueChat, bob, QString(), true,
                                   {{"media", QJsonArray{mediaItem(gone, QStringLiteral("audio/mp4"),
                                                                   QStringLiteral("voice.m4a"), 2.0)}}});
        QCoro::waitFor(j.chat->fetchChats());
        openChat(queueChat);
        QTRY_VERIFY(partOf(first, QStringLiteral("voicePlayButton")));
        QTRY_VERIFY(partOf(second, QStringLiteral("voicePlayButton")));
        QVERIFY(j.click(partOf(first, QStringLiteral("voicePlayButton"))));
        QTRY_VERIFY_WITH_TIMEOUT(j.shown(QStringLiteral("barTitle")), 10000);
        j.key(Qt::Key_Escape);
        QTRY_VERIFY(!j.shown(screenOf(queueChat)));
        QTRY_VERIFY(j.shown(QStringLiteral("chatRow_") + queueChat));

        // It names the track, which the user did not pick, and who sent it
        // (by the name the chat shows).
        const QString named = L10n::shared().localized(QStringLiteral("audio_track_failed"))
                                  .arg(Bidi::isolate(L10n::shared().localized(QStringLiteral("voice_message"))),
                                       Bidi::isolate(QStringLiteral("bob.stone")));
        QTRY_VERIFY_WITH_TIMEOUT(j.shown(QStringLiteral("playbackFailureNotice")), 15000);
        QCOMPARE(textOf(j.item(QStringLiteral("playbackFailureText"))), named);
        QTRY_VERIFY(!j.shown(QStringLiteral("barTitle")));
        QVERIFY(!j.grab(QStringLiteral("journey-next-track-failed"), 300).isNull());
        QTRY_VERIFY(!j.shown(QStringLiteral("playbackFailureNotice")));
        QVERIFY(!j.shown(QStringLiteral("infoAlertText")));
        openChat(queueChat);
        QTest::qWait(300);
        QVERIFY(!j.shown(QStringLiteral("infoAlertText")));

        // In its chat: the chat's alert, naming it, and no notice besides.
        QVERIFY(j.click(partOf(first, QStringLiteral("voicePlayButton"))));
        QTRY_VERIFY_WITH_TIMEOUT(j.shown(QStringLiteral("infoAlertText")), 15000);
        QVERIFY(!j.shown(QStringLiteral("playbackFailureNotice")));
        QCOMPARE(textOf(j.item(QStringLiteral("infoAlertText"))), named);
        QVERIFY(!j.grab(QStringLiteral("journey-next-track-failed-in-chat"), 300).isNull());
        j.key(Qt::Key_Escape);
        QTRY_VERIFY(!j.shown(QStringLiteral("infoAlertText")));
        // A tap of its own row says it plainly: the user picked it.
        QVERIFY(j.click(partOf(second, QStringLiteral("voicePlayButton"))));
        expectAlert(QStringLiteral("audio_playback_failed"));
        j.key(Qt::Key_Escape);
        QTRY_VERIFY(!j.shown(screenOf(queueChat)));
    }

    // A voice note the chat already marks "Can't be played" lies between
    // two that play: when the first ends, the queue passes over it without
    // a word (its row says so) and plays the third.
    void queuePassesOverARowItCannotPlay() {
        const QString erin = j.seedPeer(QStringLiteral("erin.m"), QStringLiteral("Erin"));
        const QString chat = j.directChat(erin);
        auto voiceNote = [&](const QByteArray& bytes, double seconds, bool deliver) {
            const QString url = j.putFile(bytes, QStringLiteral("audio/mp4"));
            return post(chat, erin, QString(), deliver,
                        {{"media", QJsonArray{mediaItem(url, QStringLiteral("audio/mp4"), QStringLiteral("voice.m4a"), seconds)}}});
        };
        const qint64 first = voiceNote(AudioClips::tone(1.5, 8000, 0.5, 523), 1.5, false);
        // A document sent as a voice note.
        const qint64 broken = voiceNote(QByteArray("%PDF-1.4\n") + QByteArray(2000, 'v'), 2.0, false);
        const qint64 third = voiceNote(AudioClips::tone(1.5, 8000, 0.5, 587), 1.5, true);
        QCoro::waitFor(j.chat->fetchChats());
        for (const QString& other : QStringList{mediaChat, filesChat, queueChat} + photoChats)
            if (!other.isEmpty() && j.shown(screenOf(other))) {
                j.key(Qt::Key_Escape);
                QTRY_VERIFY(!j.shown(screenOf(other)));
            }
        QTRY_VERIFY(j.shown(QStringLiteral("chatRow_") + chat));
        QVERIFY(j.click(QStringLiteral("chatRow_") + chat));
        QTRY_VERIFY(j.shown(screenOf(chat)));
        QTRY_VERIFY(partOf(first, QStringLiteral("voicePlayButton")) && partOf(third, QStringLiteral("voicePlayButton")));
        // Its row found it out as the chat showed it.
        QTRY_COMPARE_WITH_TIMEOUT(textOf(partOf(broken, QStringLiteral("voiceDuration"))),
                                  L10n::shared().localized(QStringLiteral("audio_unplayable")), 10000);

        QVERIFY(j.click(partOf(first, QStringLiteral("voicePlayButton"))));
        QTRY_COMPARE_WITH_TIMEOUT(partOf(first, QStringLiteral("voicePlaySymbol"))->property("symbol").toString(),
                                  QStringLiteral("pause.fill"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(partOf(third, QStringLiteral("voicePlaySymbol"))->property("symbol").toString(),
                                  QStringLiteral("pause.fill"), 10000);
        QVERIFY(!j.grab(QStringLiteral("journey-queue-passes-over"), 300).isNull());
        QVERIFY(!j.shown(QStringLiteral("infoAlertText")));
        QCOMPARE(partOf(broken, QStringLiteral("voicePlaySymbol"))->property("symbol").toString(), QStringLiteral("play.fill"));
        QCOMPARE(textOf(partOf(broken, QStringLiteral("voiceDuration"))),
                 L10n::shared().localized(QStringLiteral("audio_unplayable")));
        QTRY_COMPARE_WITH_TIMEOUT(partOf(third, QStringLiteral("voicePlaySymbol"))->property("symbol").toString(),
                                  QStringLiteral("play.fill"), 10000);
        QVERIFY(!j.shown(QStringLiteral("infoAlertText")));
        QVERIFY(!j.shown(QStringLiteral("playbackFailureNotice")));
        j.key(Qt::Key_Escape);
        QTRY_VERIFY(!j.shown(screenOf(chat)));
    }

    // Chats of four photos each, opened and left one after another: their
    // downloads and decodes went through the heap, and once each is left
    // the allocator hands what it freed back to the system, as after a chat
    // that paged far. Nothing worth a trim is left afterwards.
    void photoChatsHandTheirMemoryBack() {
        for (int i = 0; i < 8; ++i) {
            const QString peer = j.seedPeer(QStringLiteral("lens.%1").arg(i), QStringLiteral("Lens %1").arg(i));
            const QString chat = j.directChat(peer);
            for (int k = 0; k < 4; ++k) {
                QJsonObject photo = mediaItem(j.putFile(photoJpeg(100 + i * 4 + k), QStringLiteral("image/jpeg")),
                                              QStringLiteral("image/jpeg"), QStringLiteral("photo.jpg"));
                photo.insert("width", 1280);
                photo.insert("height", 960);
                post(chat, peer, QString(), false, {{"media", QJsonArray{photo}}});
            }
            photoChats << chat;
        }
        QCoro::waitFor(j.chat->fetchChats());
        for (const QString& chat : std::as_const(photoChats)) {
            openChat(chat);
            // Every photo of the chat has come.
            const auto photosShown = [this] {
                int ready = 0;
                for (QQuickItem* photo : j.shownItems(QStringLiteral("photo")))
                    ready += photo->property("ready").toBool();
                return ready;
            };
            QTRY_COMPARE_WITH_TIMEOUT(photosShown(), 4, 20000);
            j.key(Qt::Key_Escape);
            QTRY_VERIFY(!j.shown(screenOf(chat)));
        }
        // Past the last screen's collection.
        QTest::qWait(1000);
        const qint64 held = anonMemoryKiB();
        HeapTrim::release();
        const qint64 kept = held - anonMemoryKiB();
        QVERIFY2(kept < 3 * 1024, qPrintable(QStringLiteral("a trim now still frees %1 KiB").arg(kept)));
    }

    // (f) A click on the document downloads it with its progress shown, then
    // the desktop's application for it opens it.
    void documentDownloadsThenOpens() {
        openChat(mediaChat);
        j.server.control("POST", QStringLiteral("media/behaviour"),
                         {{"path", QStringLiteral("/media") + QUrl(docUrl).path()}, {"bytes_per_second", 90000}});
        QTRY_VERIFY(partOf(docId, QStringLiteral("fileView")));
        QCOMPARE(textOf(partOf(docId, QStringLiteral("fileTitle"))), Bidi::isolate(QStringLiteral("Site plan.pdf")));
        QVERIFY(j.click(partOf(docId, QStringLiteral("fileView"))));
        const QRegularExpression percent(QStringLiteral("^(\\d+)% · "));
        QTRY_VERIFY_WITH_TIMEOUT(percent.match(textOf(partOf(docId, QStringLiteral("fileSubtitle")))).hasMatch(), 10000);
        QVERIFY(partOf(docId, QStringLiteral("fileRing"))->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(percent.match(textOf(partOf(docId, QStringLiteral("fileSubtitle")))).captured(1).toInt() >= 30,
                                 10000);
        QVERIFY(!QFile::exists(opened));
        const auto openedPaths = [&] {
            QFile file(opened);
            return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                                                  : QStringList();
        };
        QTRY_COMPARE_WITH_TIMEOUT(openedPaths().size(), 1, 20000);
        QVERIFY(openedPaths().first().endsWith(QStringLiteral("/Site plan.pdf")));
        QCOMPARE(QFile(openedPaths().first()).size(), 400009);
        QVERIFY(!partOf(docId, QStringLiteral("fileRing"))->isVisible());
        QVERIFY(!j.shown(QStringLiteral("infoAlertText")));
    }

    // A file of a type no application on the desktop opens: downloaded, and
    // the user is told so instead of nothing happening.
    void fileWithoutApplication() {
        const QString strange = j.putFile(QByteArray(20000, '\x7'), QStringLiteral("application/octet-stream"));
        strangeId = post(filesChat, j.me, QStringLiteral("the logger's raw readings"), true,
                           {{"media", QJsonArray{mediaItem(strange, QStringLiteral("application/octet-stream"),
                                                           QStringLiteral("readings.brelo-raw"), std::nullopt, 20000)}}});
        openChat(filesChat);
        QTRY_VERIFY(partOf(strangeId, QStringLiteral("fileView")));
        QVERIFY(j.click(partOf(strangeId, QStringLiteral("fileView"))));
        expectAlert(QStringLiteral("file_no_app"));
        QVERIFY(j.shown(screenOf(filesChat)));
    }

    // Without a microphone the button says so and nothing records.
    void noMicrophone() {
        openChat(filesChat);
        QTRY_VERIFY(j.shown(QStringLiteral("micButton")));
        QVERIFY(j.click(QStringLiteral("micButton")));
        expectAlert(QStringLiteral("no_microphone"), QStringLiteral("no-microphone-alert"));
        QVERIFY(!j.shown(QStringLiteral("recordingBar")));
    }

    // Without a sound output, play says so instead of playing to nobody.
    void noSoundOutput() {
        const QString voice = j.putFile(AudioClips::tone(3.0, 8000, 0.5, 392), QStringLiteral("audio/wav"));
        secondVoiceId = post(filesChat, j.me, QString(), true,
                               {{"media", QJsonArray{mediaItem(voice, QStringLiteral("audio/mp4"), QStringLiteral("voice.m4a"), 3.0)}}});
        openChat(filesChat);
        sound.stop();
        QTRY_VERIFY(partOf(secondVoiceId, QStringLiteral("voicePlayButton")));
        QVERIFY(j.click(partOf(secondVoiceId, QStringLiteral("voicePlayButton"))));
        expectAlert(QStringLiteral("audio_no_output"));
        QCOMPARE(partOf(secondVoiceId, QStringLiteral("voicePlaySymbol"))->property("symbol").toString(), QStringLiteral("play.fill"));
        QVERIFY(!j.shown(QStringLiteral("barTitle")));
    }
};

int main(int argc, char** argv) {
    FontSetup::configure(QFileInfo(QString::fromLocal8Bit(argv[0])).absolutePath() + QStringLiteral("/journey-fonts"),
                         QStringLiteral("en"));
    // The private sound server is the only sound device this journey knows.
    qputenv("GST_PLUGIN_FEATURE_RANK", "alsadeviceprovider:NONE,pipewiredeviceprovider:NONE");
    QGuiApplication app(argc, argv);
    QGuiApplication::setFont(QFont(FontSetup::uiFamily()));
    TestJourneyMedia test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_journey_media.moc"
