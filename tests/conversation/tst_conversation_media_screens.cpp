// The conversation's media from the real QML against the live test service
// and a private sound server: voice, music and file bubbles in the message
// list with the now-playing bar, right-to-left text with its time, a photo
// opened full screen, and two hundred voice bubbles recycled while their
// waveforms load. Pictures go to <build>/screenshots.
#include <QtTest>

#include <QCoroTask>
#include <QPainter>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <algorithm>
#include <functional>
#include <memory>

#include "app/breloapp.h"
#include "app/qmlsetup.h"
#include "chat_service/chatservice.h"
#include "chat_service/chatservicefixture.h"
#include "conversation/chathistorylistcontroller.h"
#include "conversation/conversationqml.h"
#include "conversation/livechatviewmodel.h"
#include "media/audioartwork.h"
#include "media/audiobarmodel.h"
#include "media/audioclips.h"
#include "media/filetransfer.h"
#include "media/imagecache.h"
#include "media/imagefixtures.h"
#include "media/mediapresenter.h"
#include "media/musicmessageviewmodel.h"
#include "media/voicemessageviewmodel.h"
#include "media/voiceplayer.h"
#include "media/voicewaveform.h"
#include "platform/clock.h"
#include "platform/iso8601.h"
#include "platform/l10n.h"
#include "support/qmlscreen.h"
#include "support/sessionfixture.h"
#include "support/sounddaemon.h"
#include "support/testenv.h"
#include "support/testserver.h"

using namespace ChatControls;

namespace {
// Leaves the duration (seconds) and size (bytes) keys out altogether when they are not given, so a
// message carries just the facts its sender knew. The document is posted with a size and no
// duration, the voice note the other way round.
QJsonObject mediaItem(const QString& url, const QString& type, const QString& name, std::optional<double> duration = {},
                      std::optional<qint64> size = {}) {
    QJsonObject o{{"url", url}, {"type", type}, {"name", name}};
    if (duration)
        o.insert("duration", *duration);
    if (size)
        o.insert("size", *size);
    return o;
}

// A voice clip with its own loudness shape: loud in one window of ten.
QByteArray shapedClip(int n) {
    // 2400 frames at 8000 a second make 0.3 s, cut into ten windows of 240 frames. Clip 12 is loud
    // in window 2 (frames 480 to 719) and has a quiet level of 0.05 + 0.01 * 5 = 0.10 elsewhere.
    // Clips numbered n and n + 1 are loud in different windows, which the reuse test needs to tell
    // a bubble's levels from its neighbour's. The sign flips at each frame, so the level is the
    // same all through a window.
    return AudioClips::wav(2400, 8000, 1, [n](qint64 f) {
        const bool loud = (f / 240) == (n % 10);
        return (loud ? 0.9 : 0.05 + 0.01 * (n % 7)) * (f % 2 ? 1 : -1);
    });
}

// Something like speech: a tone whose loudness rises and falls in syllables.
QByteArray spokenClip(double seconds) {
    const int rate = 8000;
    // The envelope stays between 0.15 and 1.0, so the sound never falls to full silence for long,
    // and the factor 0.9 keeps the peaks below full scale. For 24 seconds this gives 192000
    // frames.
    return AudioClips::wav(qint64(seconds * rate), rate, 1, [](qint64 f) {
        const double t = double(f) / rate;
        const double envelope = 0.15 + 0.85 * std::abs(std::sin(2.3 * t) * std::sin(7.1 * t + 0.6 * std::sin(0.9 * t)));
        return envelope * 0.9 * std::sin(2 * M_PI * 220 * t);
    });
}

// Puts cached levels into the form the view models hand to QML, so that the two can be compared
// element by element.
QVariantList asVariants(const QList<float>& levels) {
    QVariantList out;
    for (float v : levels)
        out.append(v);
    return out;
}

// A lake under hills, as a landscape photo.
QImage lakePhoto() {
    // The size matters beyond the drawing: the messages state 900 by 600 as width and height, and
    // the viewer test expects exactly that size back.
    QImage image(900, 600, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient sky(0, 0, 0, 360);
    sky.setColorAt(0, QColor(120, 170, 230));
    sky.setColorAt(1, QColor(250, 210, 170));
    p.fillRect(QRect(0, 0, 900, 360), sky);
    p.fillRect(QRect(0, 360, 900, 240), QColor(40, 90, 130));
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(50, 100, 70));
    p.drawPolygon(QPolygonF({QPointF(0, 360), QPointF(220, 200), QPointF(480, 360)}));
    p.drawPolygon(QPolygonF({QPointF(380, 360), QPointF(650, 170), QPointF(900, 330), QPointF(900, 360)}));
    p.setBrush(QColor(255, 245, 210));
    p.drawEllipse(QPointF(700, 110), 40, 40);
    // Painting has to be finished before the image is handed out, since a QImage should not be
    // copied or moved while a painter is still active on it.
    p.end();
    return image;
}
}  // namespace

// Test slots share one server, sound daemon, chat service, app and QML engine, built once in
// initTestCase; each run opens its own window and cleanup closes it. The order of the members is
// also an order of lifetime: they are destroyed from the last to the first, so the window goes
// before the engine, the engine before the app, the app before the chat service it holds by raw
// pointer, and the server after all of these.
class TestConversationMediaScreens : public QObject {
    Q_OBJECT
    TestEnv env;
    TestServer server;
    SoundDaemon sound;
    std::unique_ptr<ChatService> chat;
    std::unique_ptr<BreloApp> app;
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickWindow> window;
    // A member and not a local of its test, so that it outlives the window even when a failed
    // check leaves the test early: cleanup closes the window first and then resets this.
    std::unique_ptr<ChatHistoryListController> history;
    // Anna is me and owns the account under test. Each chat serves its own tests: mediaChat the
    // bubbles and the viewer, rtlChat the text direction, listChat the recycled list.
    QString me, bob, mediaChat, rtlChat, listChat;
    QString voiceUrl, songUrl, docUrl, photoUrl;
    qint64 voiceId = 0, songId = 0, docId = 0, photoId = 0;
    // The ids sorted by the direction their text should read in. Membership in rtlIds is the
    // expected answer in rightToLeftTime, so a new message there must go into the right list.
    QList<qint64> rtlIds, ltrIds;

    VoicePlayer& player() { return VoicePlayer::shared(); }
    QQuickItem* item(const QString& name) { return QmlScreen::findItem(window.get(), name); }
    // Null until the window holds a liveChatView with its model set, which is why showChat polls
    // it.
    LiveChatViewModel* viewModel() {
        QQuickItem* root = item(QStringLiteral("liveChatView"));
        return root ? root->property("viewModel").value<LiveChatViewModel*>() : nullptr;
    }
    // The conversation, with the root scene's media layer above it.
    void showChat(const QString& chatId, const QString& name, QSize size = {960, 760}) {
        // Both strings are pasted into QML source as they are, so neither may contain a quote or a
        // backslash.
        const QByteArray body = "LiveChatView { objectName: \"liveChatView\"; anchors.fill: parent; chatId: \"" +
                                chatId.toUtf8() + "\"; chatName: \"" + name.toUtf8() +
                                "\" }\n MediaPresentationLayer { anchors.fill: parent; z: 2 }";
        // Returns once the view has its model and its appearance has ended, so later clicks and
        // screenshots do not meet a moving screen. The message cells may still be missing at that
        // point, and callers wait for those they need.
        QVERIFY(QmlScreen::show(*engine, window, body, size, QStringLiteral("ConversationMediaTest.qml")));
        QTRY_VERIFY(viewModel());
        QTRY_VERIFY(!viewModel()->appearanceRunning());
    }
    // The list's live cells (pooled ones stay in the tree, culled).
    static QList<QQuickItem*> liveCellsOf(QQuickItem* list) {
        // Asks the list for each index in turn instead of walking its child items. ListView gives
        // null for a row that has no delegate at the moment, and a pooled delegate, which may
        // still carry its former messageId, belongs to no index and so is never returned.
        QList<QQuickItem*> out;
        const int count = list->property("count").toInt();
        for (int i = 0; i < count; ++i) {
            QQuickItem* cell = nullptr;
            QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, cell), Q_ARG(int, i));
            if (cell)
                out << cell;
        }
        return out;
    }
    // The shown cell of a message.
    QQuickItem* cellOf(qint64 messageId) {
        // Null while the list is absent or the message's row is not instantiated, for example when
        // scrolled far away. Since a cell can be reused for another message, it is looked up
        // afresh at each call.
        QQuickItem* list = item(QStringLiteral("messageList"));
        if (!list)
            return nullptr;
        for (QQuickItem* cell : liveCellsOf(list))
            if (cell->property("messageId").toLongLong() == messageId)
                return cell;
        return nullptr;
    }
    // The search starts in the message's own cell because part names such as timeLabel repeat in
    // every bubble; a search from the window could find another message's part.
    QQuickItem* partOf(qint64 messageId, const QString& name) {
        QQuickItem* cell = cellOf(messageId);
        return cell ? QmlScreen::findItem(cell, name) : nullptr;
    }
    // Reads the part's viewModel property as a plain QObject and casts it, so a missing cell, a
    // missing part and a model of another class all give null.
    template <typename T>
    T* modelOf(qint64 messageId, const QString& view) {
        QQuickItem* v = partOf(messageId, view);
        return v ? qobject_cast<T*>(v->property("viewModel").value<QObject*>()) : nullptr;
    }
    // The language goes into the file name so that the en and ru rows of one test do not overwrite
    // each other's picture.
    QImage grab(const QString& name) {
        return QmlScreen::grab(window.get(), name + QLatin1Char('-') + L10n::shared().language(), 600);
    }
    QString put(const QByteArray& bytes, const QString& mime) { return AudioClips::store(server, bytes, mime); }
    // The path the server's behaviour rules are keyed by: the URL without scheme and host, under
    // /media. A URL whose path is /a.pdf becomes /media/a.pdf.
    static QString mediaPath(const QString& url) { return QStringLiteral("/media") + QUrl(url).path(); }
    // Goes through the server as if the sender had sent it, and returns the id the server gave the
    // message. The tests later find the bubble by that id; extra carries fields such as media or
    // the quoted message.
    qint64 post(const QString& chatId, const QString& sender, const QString& text, const QJsonObject& extra = {}) {
        return postMessage(server, chatId, sender, text, false, extra).value("id").toInteger();
    }

private slots:
    void initTestCase() {
        QmlScreen::failOnQmlWarnings();
        QVERIFY2(sound.start(), qPrintable(sound.log()));
        QVERIFY(server.start());
        Clock::setScale(0.05);
        bob = SessionFixture::signIn(server, QStringLiteral("bob")).value("id").toString();
        me = SessionFixture::signIn(server, QStringLiteral("anna")).value("id").toString();
        chat = std::make_unique<ChatService>(env.path() + QStringLiteral("/chats.sqlite"));
        chat->setAccountId(me);
        app = std::make_unique<BreloApp>(chat.get());
        app->windowShown();  // the stored session is read once the window is on screen
        QmlSetup::useApp(*app);
        ConversationQml::useChatService(chat.get());
        engine = std::make_unique<QQmlEngine>();
        QmlSetup::prepareEngine(*engine);
        ConversationQml::prepareEngine(*engine);

        // One of every medium: a photo, a voice note, a song with its tags
        // and cover, a document.
        mediaChat = idOf(createChat(server, QStringLiteral("private"), {me, bob}));
        // The media are stored first, as the messages posted below refer to them by URL.
        photoUrl = put(ImageFixtures::encode(lakePhoto(), "png"), QStringLiteral("image/png"));
        voiceUrl = put(spokenClip(24.0), QStringLiteral("audio/wav"));
        songUrl = put(AudioClips::taggedClip("Night Drive", "Kavinsky Lane", true, 30.0), QStringLiteral("audio/wav"));
        docUrl = put(QByteArray("%PDF-1.4\n") + QByteArray(600000, 'p'), QStringLiteral("application/pdf"));
        post(mediaChat, bob, QStringLiteral("Photos from Saturday and the recording, as promised"));
        // The pixel size is part of the message, and equals the size of lakePhoto.
        QJsonObject photo = mediaItem(photoUrl, QStringLiteral("image/png"), QStringLiteral("lake.png"));
        photo.insert("width", 900);
        photo.insert("height", 600);
        photoId = post(mediaChat, bob, QString(), {{"media", QJsonArray{photo}}});
        // The stored bytes are WAV, but the message calls them audio/mp4 and voice.m4a, while the
        // song below is announced as audio/wav. The tests look for the first under voiceView and
        // the second under musicView, so these types and names are not interchangeable.
        voiceId = post(mediaChat, bob, QString(),
                       {{"media", QJsonArray{mediaItem(voiceUrl, QStringLiteral("audio/mp4"), QStringLiteral("voice.m4a"), 24.0)}}});
        songId = post(mediaChat, me, QString(),
                      {{"media", QJsonArray{mediaItem(songUrl, QStringLiteral("audio/wav"), QStringLiteral("night-drive.wav"), 30.0)}}});
        // The size is that of the stored bytes: 9 for the header line and 600000 of filling. The
        // smaller route.pdf below follows the same sum, 9 + 3000 = 3009.
        docId = post(mediaChat, bob, QString(),
                     {{"media", QJsonArray{mediaItem(docUrl, QStringLiteral("application/pdf"),
                                                     QStringLiteral("Site plan.pdf"), std::nullopt, 600009)}}});

        // Right-to-left and left-to-right texts, short and wrapping, incoming
        // and own, one quoting an English message.
        rtlChat = idOf(createChat(server, QStringLiteral("private"), {me, bob}));
        const qint64 english = post(rtlChat, bob, QStringLiteral("Shall we meet at the station?"));
        ltrIds << english;
        rtlIds << post(rtlChat, bob, QStringLiteral("שלום! מה שלומך היום?"));
        rtlIds << post(rtlChat, me, QStringLiteral("מצוין, תודה. נתראה בתחנה בשמונה בבוקר, אני אביא קפה ועוגיות לכולם."));
        rtlIds << post(rtlChat, bob, QStringLiteral("مرحبا! هل وصلت الرسالة؟"));
        // The quoted message is English while the reply is Arabic: the bubble is still expected to
        // read right to left, so the quote must not decide the direction.
        rtlIds << post(rtlChat, me, QStringLiteral("نعم، وصلت. سألتقي بك في المحطة غدا صباحا ومعي القهوة"),
                       {{"reply_to_message_id", english}});
        ltrIds << post(rtlChat, me, QStringLiteral("Great, see you there"));
        // Captions end on the time's line too.
        rtlIds << post(rtlChat, bob, QStringLiteral("המפה המעודכנת של המסלול"),
                       {{"media", QJsonArray{mediaItem(put(QByteArray("%PDF-1.4\n") + QByteArray(3000, 'm'),
                                                           QStringLiteral("application/pdf")),
                                                       QStringLiteral("application/pdf"), QStringLiteral("route.pdf"),
                                                       std::nullopt, 3009)}}});
        // Uses the same URL as the photo in the media chat, so the one decode at the end of this
        // function serves both.
        QJsonObject view = mediaItem(photoUrl, QStringLiteral("image/png"), QStringLiteral("lake.png"));
        view.insert("width", 900);
        view.insert("height", 600);
        ltrIds << post(rtlChat, me, QStringLiteral("The lake from the north gate, just before sunset"),
                       {{"media", QJsonArray{view}}});

        // Nothing is posted here; reusedListOfTwoHundred puts its messages straight into the local
        // store.
        listChat = idOf(createChat(server, QStringLiteral("private"), {me, bob}));

        // Connects after all the posts, then runs the event loop until the chats are fetched, so
        // that the screens can open them by id.
        chat->connect(QString(), me);
        QTRY_VERIFY(chat->isConnected());
        QCoro::waitFor(chat->fetchChats());

        // The photo is decoded once here, whole, at the real clock: a
        // picture's decode budget follows the clock (0.05 leaves it 250 ms),
        // which a busy machine overruns, and a picture cut off by its budget
        // stays refused. The screens below draw it from memory.
        Clock::setScale(1.0);
        QVERIFY(!QCoro::waitFor(ImageCache::shared().image(QUrl(photoUrl))).isNull());
        Clock::setScale(0.05);
    }
    // Qt Test calls this before each test function and again before each of its data rows.
    // Playback and server rules outlive a window, so a row that failed half way would otherwise
    // leave its slow download speed to the next one.
    void init() {
        QmlScreen::failOnQmlWarnings();
        player().stop();
        server.control("POST", QStringLiteral("media/behaviour/clear"));
    }
    void cleanup() {
        // The window goes first because its list view may still hold the controller by pointer.
        QmlScreen::close(window);
        history.reset();
    }
    // The engine is taken down here, while the app and the chat service that its QML uses are
    // still alive.
    void cleanupTestCase() {
        player().stop();
        engine.reset();
    }

    // A voice note playing, half through, with the now-playing bar over the
    // list; a song showing its own title, artist and cover; a document
    // coming down at a percentage.
    void mediaBubbles_data() {
        // Each row is a full run of the test, with init and cleanup around it and a new window.
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("ru") << "ru";
    }
    void mediaBubbles() {
        QFETCH(QString, language);
        L10n::shared().setLanguage(language);
        showChat(mediaChat, QStringLiteral("bob"));
        QTRY_VERIFY(cellOf(docId));
        QTRY_VERIFY(modelOf<MusicMessageViewModel>(songId, QStringLiteral("musicView")));
        MusicMessageViewModel* song = modelOf<MusicMessageViewModel>(songId, QStringLiteral("musicView"));
        // The message itself names only night-drive.wav. The artist and title come from the tags
        // inside the clip, and so does the cover, hence the long waits for them to load. The title
        // is compared without a wait, as it must be there once the artist is.
        QTRY_COMPARE_WITH_TIMEOUT(song->artist(), QStringLiteral("Kavinsky Lane"), 10000);
        QCOMPARE(song->title(), QStringLiteral("Night Drive"));
        QTRY_VERIFY_WITH_TIMEOUT(song->hasArtwork(), 10000);
        QVERIFY(partOf(songId, QStringLiteral("musicArtwork"))->isVisible());

        // The document, slowed down, on its way.
        server.control("POST", QStringLiteral("media/behaviour"),
                       {{"path", mediaPath(docUrl)}, {"bytes_per_second", 60000}});
        // At 60000 bytes a second the 600009 bytes take about ten seconds. The check passes 30%
        // after about three, which leaves some seven for the steps down to the isDownloading
        // check.
        FileTransfer::shared().start(docUrl, QStringLiteral("Site plan.pdf"), false);
        QTRY_VERIFY_WITH_TIMEOUT(FileTransfer::shared().progress(docUrl) > 0.3, 15000);
        QQuickItem* subtitle = partOf(docId, QStringLiteral("fileSubtitle"));
        QVERIFY(subtitle);
        // The subtitle must begin with a whole percentage and a middle dot, for example "34% · ",
        // whatever follows in either language.
        QVERIFY(QRegularExpression(QStringLiteral("^\\d+% · ")).match(subtitle->property("text").toString()).hasMatch());
        QVERIFY(partOf(docId, QStringLiteral("fileRing"))->isVisible());

        // The voice note from its own play button, then half way through.
        QVERIFY(QmlScreen::clickWhenStill(partOf(voiceId, QStringLiteral("voicePlayButton"))));
        QTRY_VERIFY_WITH_TIMEOUT(player().isPlaying(voiceId, voiceUrl), 10000);
        // The conversation's queue: the chat's voice notes.
        QCOMPARE(player().queue().size(), 1);
        QTRY_VERIFY(item(QStringLiteral("conversationNowPlaying"))->property("shown").toBool());
        // Half of the 24 second note is at 12 s. Playback runs on while the progress is polled, so
        // the check allows up to 0.6, or 14.4 s.
        player().seek(voiceId, voiceUrl, 0.5);
        VoiceMessageViewModel* voice = modelOf<VoiceMessageViewModel>(voiceId, QStringLiteral("voiceView"));
        QTRY_VERIFY(voice->progress() >= 0.5 && voice->progress() < 0.6);
        QCOMPARE(partOf(voiceId, QStringLiteral("voicePlaySymbol"))->property("symbol").toString(), QStringLiteral("pause.fill"));
        QCOMPARE(item(QStringLiteral("barTitle"))->property("text").toString(),
                 L10n::shared().localized(QStringLiteral("voice_message")));
        // The bubble's levels can be judged only once the waveform is in the cache, since the
        // expected value is read from there.
        QTRY_VERIFY_WITH_TIMEOUT(VoiceWaveform::cached(voiceUrl).has_value(), 10000);
        QCOMPARE(voice->levels(), asVariants(*VoiceWaveform::cached(voiceUrl)));
        QVERIFY(!grab(QStringLiteral("conversation-media")).isNull());
        // Shows that the picture just taken caught the document under way and not already
        // complete. The cancel then lets the second language row start the same URL anew.
        QVERIFY(FileTransfer::shared().isDownloading(docUrl));
        FileTransfer::shared().cancel(docUrl);
        player().stop();
    }

    // Text read right to left ends its last line on the left: the time and
    // the mark stand there, and no word passes under them, whichever way a
    // bubble's text reads.
    void rightToLeftTime_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("ru") << "ru";
    }
    void rightToLeftTime() {
        QFETCH(QString, language);
        L10n::shared().setLanguage(language);
        showChat(rtlChat, QStringLiteral("bob"), {760, 1150});
        // Each bubble has to be instantiated at once, as one picture is used to judge them all;
        // the tall window makes room for that. A message added to this chat may need more height.
        for (qint64 id : rtlIds + ltrIds)
            QTRY_VERIFY(cellOf(id));
        QVERIFY(!grab(QStringLiteral("conversation-rtl")).isNull());

        // With the times and marks hidden, their places show the bubble alone.
        QList<QQuickItem*> hidden;
        for (qint64 id : rtlIds + ltrIds) {
            QCOMPARE(cellOf(id)->property("rightToLeft").toBool(), rtlIds.contains(id));
            for (const QString& name : {QStringLiteral("timeLabel"), QStringLiteral("statusMark")}) {
                QQuickItem* part = partOf(id, name);
                if (part->isVisible()) {
                    // Opacity and not visibility: an item at opacity 0 keeps its place and still
                    // reports itself visible, whereas hiding it could make the bubble lay itself
                    // out anew and move the text into the space being tested.
                    part->setOpacity(0);
                    hidden << part;
                }
            }
        }
        const QImage frame = QmlScreen::grab(window.get(), QStringLiteral("conversation-rtl-bare-") + language, 300);
        for (qint64 id : rtlIds + ltrIds) {
            QQuickItem* bubble = partOf(id, QStringLiteral("bubble"));
            // The bubble's own colour, taken 3 px above its bottom edge in the middle. Scene
            // coordinates serve directly as pixel positions, here and in the loops below, so the
            // frame must have one pixel for each scene unit.
            const QColor fill = frame.pixelColor(bubble->mapToScene(QPointF(bubble->width() / 2, bubble->height() - 3)).toPoint());
            const bool rtl = rtlIds.contains(id);
            QQuickItem* time = partOf(id, QStringLiteral("timeLabel"));
            // The time's side: the left for right-to-left text.
            const double timeX = time->mapToItem(bubble, QPointF(0, 0)).x();
            // Judged by the left edge of the time. In a bubble 300 wide it must start below 150
            // for right-to-left text and above 150 otherwise.
            QVERIFY2(rtl ? timeX < bubble->width() / 2 : timeX > bubble->width() / 2, qPrintable(QString::number(id)));
            for (const QString& name : {QStringLiteral("timeLabel"), QStringLiteral("statusMark")}) {
                QQuickItem* part = partOf(id, name);
                // A part that was not shown in the first place, such as a mark the bubble does not
                // display, reserves no room, so text may pass there.
                if (!hidden.contains(part))
                    continue;
                // The rectangle is first rounded outwards to whole pixels and then drawn in by one
                // on each side, so that a smoothed edge next to it does not count. A span from
                // 10.4 to 50.2 is scanned from 11 to 49.
                const QRect r = part->mapRectToScene(QRectF(0, 0, part->width(), part->height())).toAlignedRect()
                                    .adjusted(1, 1, -1, -1);
                int ink = 0;
                for (int y = r.top(); y <= r.bottom(); ++y)
                    for (int x = r.left(); x <= r.right(); ++x) {
                        const QColor c = frame.pixelColor(x, y);
                        // The sum is compared with 40 before it is added, so each pixel adds 0 or
                        // 1. A pixel off by 10, 5 and 10 gives 25 and passes as background; one
                        // off by 20 in each channel gives 60 and counts as ink.
                        ink += std::abs(c.red() - fill.red()) + std::abs(c.green() - fill.green()) +
                                       std::abs(c.blue() - fill.blue()) > 40;
                    }
                QVERIFY2(ink == 0, qPrintable(QStringLiteral("message %1: %2 px of text under the %3")
                                                  .arg(id).arg(ink).arg(name)));
            }
        }
        for (QQuickItem* part : hidden)
            part->setOpacity(1);
    }

    // A click on a photo in the list shows it full screen over the chat.
    void imageViewerFromChat_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("ru") << "ru";
    }
    void imageViewerFromChat() {
        QFETCH(QString, language);
        L10n::shared().setLanguage(language);
        showChat(mediaChat, QStringLiteral("bob"));
        // The click waits until the photo reports itself ready, not merely until its item exists.
        QTRY_VERIFY(partOf(photoId, QStringLiteral("photo")) &&
                    partOf(photoId, QStringLiteral("photo"))->property("ready").toBool());
        QVERIFY(QmlScreen::clickWhenStill(partOf(photoId, QStringLiteral("photo"))));
        QTRY_VERIFY(MediaPresenter::shared().viewerVisible());
        // The viewer must hold the whole picture at its real size, not a reduced one made for the
        // bubble.
        QCOMPARE(MediaPresenter::shared().viewerImage().size(), QSize(900, 600));
        QTRY_VERIFY(item(QStringLiteral("imageViewerPicture")) && item(QStringLiteral("imageViewerPicture"))->isVisible());
        QVERIFY(!grab(QStringLiteral("image-viewer-from-chat")).isNull());
        // Closes the viewer by the keyboard. The presenter is shared, so this also leaves it
        // closed for the next row.
        QTest::keyClick(window.get(), Qt::Key_Escape);
        QTRY_VERIFY(!MediaPresenter::shared().viewerVisible());
    }

    // Voice bubbles of two hundred messages in the conversation's own list,
    // whose rows are pooled and reused, scrolled through while their
    // waveforms still load: every bound bubble ends with its own message's
    // levels, none with a result that arrived for a message it showed before.
    void reusedListOfTwoHundred() {
        L10n::shared().setLanguage(QStringLiteral("en"));
        // Starts with no known waveforms, so that each bubble has to load its own and results can
        // arrive late.
        VoiceWaveform::clearCacheForTests();
        QStringList urls;
        QHash<qint64, QString> urlOf;
        for (int n = 0; n < 200; ++n) {
            urls << put(shapedClip(n), QStringLiteral("audio/wav"));
            // The ids run from 5000 to 5199 in the order of the clips, so clip n belongs to
            // message 5000 + n; the neighbour check at the end relies on this. Every third message
            // is the account's own, which mixes both kinds of bubble in the pool.
            Message m;
            m.id = 5000 + n;
            m.chatId = listChat;
            m.senderId = n % 3 ? bob : me;
            m.media = {MediaItem{urls.last(), std::nullopt, QStringLiteral("audio/mp4"), QStringLiteral("voice.m4a"),
                                 std::nullopt, std::nullopt, std::nullopt, 0.3}};
            m.createdAt = Iso8601::now();
            chat->store().insertMessage(m);
            urlOf.insert(m.id, urls.last());
        }
        // Set after the uploads and before the list opens, so that the waveforms arrive slowly
        // enough for the scroll to overtake them.
        server.control("POST", QStringLiteral("media/behaviour"), {{"path", "/media/*"}, {"bytes_per_second", 20000}});
        history = std::make_unique<ChatHistoryListController>(chat.get(), listChat, me, std::nullopt, nullptr, 200);
        ChatHistoryListController& controller = *history;
        QVERIFY(QmlScreen::show(*engine, window, "ChatHistoryListView { objectName: \"history\"; anchors.fill: parent }",
                                QSize(420, 640), QStringLiteral("HistoryReuseTest.qml")));
        // The view gets its controller before start is called, so it is bound when the messages
        // come in.
        item(QStringLiteral("history"))->setProperty("controller", QVariant::fromValue(&controller));
        controller.start();
        QQuickItem* list = item(QStringLiteral("messageList"));
        QVERIFY(list);
        QTRY_COMPARE(list->property("count").toInt(), 200);
        QTRY_VERIFY(controller.hasScrolledInitially());

        // Reads the cells anew at each call, pairing the id the cell shows with the model of its
        // voice view. The two come from different objects, which lets the last loop catch a model
        // that still belongs to an earlier message.
        const auto liveCells = [&] {
            QList<QPair<qint64, VoiceMessageViewModel*>> out;
            for (QQuickItem* cell : liveCellsOf(list)) {
                QQuickItem* view = QmlScreen::findItem(cell, QStringLiteral("voiceView"));
                out.append({cell->property("messageId").toLongLong(),
                            view ? qobject_cast<VoiceMessageViewModel*>(view->property("viewModel").value<QObject*>())
                                 : nullptr});
            }
            return out;
        };
        // From the newest up to the oldest and half way down again, in steps
        // of about four rows, with loads in flight.
        const double top = list->property("originY").toDouble();
        int unfinished = 0;
        // The list opens at the newest messages, so the walk goes towards smaller contentY. The
        // start is originY and not 0, because a ListView may move its origin as it learns the real
        // heights of its rows.
        for (double y = list->property("contentY").toDouble(); y > top; y -= 230) {
            list->setProperty("contentY", y);
            QTest::qWait(25);
            // Counts sightings, not messages: a bubble that stays on screen for three steps
            // without a cached waveform adds three.
            for (const auto& [id, vm] : liveCells())
                unfinished += VoiceWaveform::cached(urlOf.value(id)) ? 0 : 1;
        }
        // The largest contentY, with the last row at the lower edge. With an origin of 0, a
        // content height of 11400 and a view 640 high it is 10760, and the walk down ends before
        // 5380.
        const double bottom = top + list->property("contentHeight").toDouble() - list->height();
        for (double y = top; y < (top + bottom) / 2; y += 170) {
            list->setProperty("contentY", y);
            QTest::qWait(25);
        }
        // Guards the test itself: if the loads kept pace with the scroll, no late result could
        // reach a reused bubble and the checks below would pass without proving anything.
        QVERIFY2(unfinished > 20, "the scroll should overtake the loads");

        // Only the ids of this snapshot are used, to wait until the waveforms of the rows now on
        // screen are cached. The models are read again after the pause.
        const auto cells = liveCells();
        QVERIFY(cells.size() >= 8);
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(cells.begin(), cells.end(),
                                             [&](const auto& c) { return VoiceWaveform::cached(urlOf.value(c.first)).has_value(); }),
                                 30000);
        // Every started load ends before the bubbles are read.
        server.control("POST", QStringLiteral("media/behaviour/clear"));
        // Time for loads begun for rows long since scrolled away to deliver their results, so that
        // a wrong one would already stand in a bubble when it is read.
        QTest::qWait(1500);
        for (const auto& [id, vm] : liveCells()) {
            QVERIFY(vm);
            QCOMPARE(vm->messageId(), id);
            QCOMPARE(vm->urlString(), urlOf.value(id));
            QCOMPARE(vm->levels(), asVariants(*VoiceWaveform::cached(urlOf.value(id))));
            // The last id wraps round to the first, so 5199 is held against 5000: loud in window 9
            // against window 0. This catches levels that match merely because all waveforms came
            // out alike. A neighbour that was never loaded has nothing to compare and passes.
            const std::optional<QList<float>> neighbour = VoiceWaveform::cached(urlOf.value(id == 5199 ? 5000 : id + 1));
            QVERIFY(!neighbour || vm->levels() != asVariants(*neighbour));
        }
    }
};

// Supplies main, which creates the application object before the test object, so windows and
// engine have one to run in. The moc file is included below because the Q_OBJECT class is declared
// in this source file and not in a header.
QTEST_MAIN(TestConversationMediaScreens)
#include "tst_conversation_media_screens.moc"
