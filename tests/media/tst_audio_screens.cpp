// The audio and file bubbles, the now-playing bar and the queue sheet from
// the real QML over the real player; pictures go to <build>/screenshots.
// (The bubbles inside the conversation's list: tests/conversation.)

#include <QBuffer>
#include <QCoroTask>
#include <QPainter>
#include <QTemporaryFile>

#include "audioclips.h"
#include <QtTest>

#include <QJsonObject>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <algorithm>
#include <memory>

#include "app/breloapp.h"
#include "app/qmlsetup.h"
#include "chat_service/chatservice.h"
#include "platform/clock.h"
#include "support/qmlscreen.h"
#include "support/testenv.h"
#include "support/testserver.h"
#include "media/audioartwork.h"
#include "media/audiobarmodel.h"
#include "media/filemessageviewmodel.h"
#include "media/filetransfer.h"
#include "media/musicmessageviewmodel.h"
#include "media/voicemessageviewmodel.h"
#include "media/mediapaths.h"
#include "media/voiceplayer.h"
#include "media/voicewaveform.h"
#include "platform/bidi.h"
#include "platform/l10n.h"

namespace {
// The live service, the application's QML types, an engine and a window
// built from QML text.
struct Screens {
    // Members are destroyed in reverse order, so the window goes before the engine, the app before
    // the chat service it points to, and the environment, whose folder holds the database, last.
    TestEnv env;
    TestServer server;
    std::unique_ptr<ChatService> chat;
    std::unique_ptr<BreloApp> app;
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickWindow> window;

    // Must succeed before show(), which dereferences the engine. When the server doesn't start, it
    // returns early and the other pointers stay null.
    bool start() {
        if (!server.start())
            return false;
        chat = std::make_unique<ChatService>(env.path() + QStringLiteral("/chats.sqlite"));
        app = std::make_unique<BreloApp>(chat.get());
        QmlSetup::useApp(*app);
        engine = std::make_unique<QQmlEngine>();
        QmlSetup::prepareEngine(*engine);
        return true;
    }
    // The window's items belong to the engine's QML world, so the window is dropped first. The app
    // and chat service stay alive until the struct itself is destroyed.
    void stop() {
        window.reset();
        engine.reset();
    }
    QQuickWindow* show(const QByteArray& body, QSize size) {
        return QmlScreen::show(*engine, window, body, size, QStringLiteral("AudioScreenTest.qml"));
    }
    QQuickItem* item(const QString& name) const { return QmlScreen::findItem(window.get(), name); }
    QString put(const QByteArray& bytes, const QString& mime) { return AudioClips::store(server, bytes, mime); }
};

// Two columns with the same bubbles, outgoing on the left and incoming on the right. An object
// name is built from kind, side and index, so the third incoming file is "fileIn2"; the tests find
// bubbles by these names. Inside the inner repeaters modelData is still the column's side, because
// those delegates ask only for index. The model counts must cover the indexes that bubbles()
// configures: 0 to 4 for voice and files, 0 to 2 for music.
const QByteArray kBubbles = R"QML(
  width: 900; height: 1330
  property color outgoing: ThemeManager.accent
  property color incoming: Qt.rgba(1, 1, 1, 0.09)
  property var voiceRows: []
  property var musicRows: []
  property var fileRows: []
  component Bubble: Rectangle {
      default property alias content: holder.data
      width: 300; height: holder.childrenRect.height + 20; radius: 18
      Item { id: holder; x: 12; y: 10; width: parent.width - 24; height: childrenRect.height }
  }
  Row {
      x: 24; y: 20; spacing: 48
      Repeater {
          model: [true, false]
          Column {
              required property bool modelData
              spacing: 10
              Text { text: modelData ? "outgoing" : "incoming"; color: BreloTheme.textSecondary; font.pixelSize: 12 }
              Repeater {
                  model: 5
                  Bubble {
                      required property int index
                      color: modelData ? outgoing : incoming
                      VoiceMessageView { objectName: "voice" + (modelData ? "Out" : "In") + index; width: 210 }
                  }
              }
              Repeater {
                  model: 3
                  Bubble {
                      required property int index
                      color: modelData ? outgoing : incoming
                      MusicMessageView { objectName: "music" + (modelData ? "Out" : "In") + index; width: 270 }
                  }
              }
              Repeater {
                  model: 5
                  Bubble {
                      required property int index
                      color: modelData ? outgoing : incoming
                      FileMessageView { objectName: "file" + (modelData ? "Out" : "In") + index; width: 270 }
                  }
              }
          }
      }
  }
)QML";

// Three panes of 498 with gaps of 2 fill 1498 of the 1500 pixels. Each pane has its own overlay,
// named after its tab, so a test can check that all of them follow the one shared player.
const QByteArray kTabs = R"QML(
  width: 1500; height: 420
  Row {
      anchors.fill: parent
      spacing: 2
      Repeater {
          model: ["chats", "contacts", "profile"]
          Rectangle {
              required property string modelData
              width: 498; height: parent.height
              color: ThemeManager.background
              border.color: BreloTheme.border
              Column {
                  x: 18; y: 84; spacing: 14
                  Repeater {
                      model: 4
                      Rectangle { width: 282; height: 52; radius: 14; color: BreloTheme.surfaceElevated }
                  }
              }
              NowPlayingBarOverlay { objectName: "overlay_" + modelData }
          }
      }
  }
  // Where the shell tells of a track that could not be played.
  PlaybackFailureNotice { anchors.top: parent.top; anchors.topMargin: 60; anchors.horizontalCenter: parent.horizontalCenter }
)QML";

// The sheet is asked for as soon as the bar is complete, so the test needs no click to open it.
// The height of 560 matters: the heights checked in playbackQueue() follow from it.
const QByteArray kQueue = R"QML(
  width: 640; height: 560
  NowPlayingBar { id: bar; objectName: "bar"; width: parent.width }
  Component.onCompleted: bar.showQueue = true
)QML";

}  // namespace

// Runs every screen against one server, app and engine, started once in initTestCase(). The tests
// drive the shared VoicePlayer and AudioBarModel directly, then look at what the QML shows or
// click on it. Since those objects outlive each test, init() resets the player and the service,
// and a test undoes whatever else it changes, such as the playback rate or the failure notice.
class TestAudioScreens : public QObject {
    Q_OBJECT
    Screens s;

    VoicePlayer& player() { return VoicePlayer::shared(); }
    QString put(const QByteArray& bytes, const QString& mime = QStringLiteral("audio/wav")) {
        return s.put(bytes, mime);
    }
    // Drops the host and puts "/media" before the path, the form in which the service's behaviour
    // control is given a file: a URL ending in host/x/a.wav becomes /media/x/a.wav.
    static QString mediaPath(const QString& url) { return QStringLiteral("/media") + QUrl(url).path(); }
    // Gives null when there is no such item or its viewModel isn't a QObject, and the typed
    // helpers below also give null for another kind of view model. Callers use the result
    // unchecked, so the window with that bubble must be on show first.
    QObject* vm(const QString& name) {
        QQuickItem* it = s.item(name);
        return it ? it->property("viewModel").value<QObject*>() : nullptr;
    }
    VoiceMessageViewModel* voice(const QString& name) { return qobject_cast<VoiceMessageViewModel*>(vm(name)); }
    MusicMessageViewModel* music(const QString& name) { return qobject_cast<MusicMessageViewModel*>(vm(name)); }
    FileMessageViewModel* file(const QString& name) { return qobject_cast<FileMessageViewModel*>(vm(name)); }
    // The language in the name keeps one data row's picture from overwriting another's, as in
    // "media-bubbles-ru".
    QString grabName(const QString& base) { return base + QLatin1Char('-') + L10n::shared().language(); }

private slots:
    void initTestCase() {
        QmlScreen::failOnQmlWarnings();
        QVERIFY(s.start());
        // A GStreamer sink that needs no sound device. With sync=true it takes samples at the pace
        // of the clock, so a clip of several seconds stays playing long enough to be paused,
        // sought and pictured; without it the clip would be over almost at once.
        MediaSettings::setAudioSink(QStringLiteral("fakeaudiosink sync=true"));
    }
    void cleanupTestCase() { s.stop(); }
    void init() {
        QmlScreen::failOnQmlWarnings();
        // This runs before every data row. It takes away the track and queue of the row before,
        // and the last line lifts any download speeds that row had set on the service.
        player().stop();
        player().setQueue({});
        s.server.control("POST", QStringLiteral("media/behaviour/clear"));
    }

    void bubbles_data() {
        QTest::addColumn<QString>("lang");
        QTest::newRow("en") << "en";
        QTest::newRow("ru") << "ru";
        QTest::newRow("ja") << "ja";
    }
    // Puts each state of a bubble on one picture. Files are stored and preloaded first, then the
    // player is brought into its paused state, and only then is the window shown and the bubbles
    // configured. Transfers that must be caught half done are started last, so that they are still
    // running when the states are checked.
    void bubbles() {
        QFETCH(QString, lang);
        L10n::shared().setLanguage(lang);
        const QString voiceIdle = put(AudioClips::tone(7.0, 8000));
        const QString voicePaused = put(AudioClips::tone(4.0, 8000, 0.4, 523));
        const QString voiceSlow = put(AudioClips::tone(3.0, 8000, 0.6, 311));
        const QString song = put(AudioClips::taggedClip("Night Drive", "Kavinsky Lane", false));
        const QString songArt = put(AudioClips::taggedClip("Cloudline", "Aurora Fields", true));
        const QString songPaused = put(AudioClips::taggedClip("Harbour Lights", "The Keepers", false));
        const QString doc = put(QByteArray(90000, 'd'), QStringLiteral("application/pdf"));
        const QString docSlow = put(QByteArray(400000, 's'), QStringLiteral("application/pdf"));
        s.server.control("POST", QStringLiteral("media/behaviour"),
                         {{QStringLiteral("path"), mediaPath(voiceSlow)}, {QStringLiteral("bytes_per_second"), 1000}});
        // At this speed the 400000 bytes take about 20 seconds. The wait for progress above 0.3 is
        // met after some 6 seconds, within its limit of 10, and leaves plenty of time to picture
        // the bubble as still downloading.
        s.server.control("POST", QStringLiteral("media/behaviour"),
                         {{QStringLiteral("path"), mediaPath(docSlow)}, {QStringLiteral("bytes_per_second"), 20000}});
        // Art and tags known before the bubbles bind; the finished file on disk.
        QVERIFY(QCoro::waitFor(AudioArtwork::load(songArt)));
        // Waiting here for tags and waveforms means the picture doesn't depend on when they
        // arrive. These results aren't checked, unlike the artwork above; the artist is compared
        // further down.
        QCoro::waitFor(AudioArtwork::loadInfo(song));
        QCoro::waitFor(AudioArtwork::loadInfo(songPaused));
        QCoro::waitFor(VoiceWaveform::load(voiceIdle));
        QCoro::waitFor(VoiceWaveform::load(voicePaused));
        // Nothing is started when the file is already local. Otherwise the download has to end
        // before the bubbles are configured, because the fourth file bubble is expected to be
        // "downloaded".
        if (!FileTransfer::shared().localURL(doc)) {
            FileTransfer::shared().start(doc, QStringLiteral("Quarterly report.pdf"), false);
            QTRY_VERIFY_WITH_TIMEOUT(FileTransfer::shared().localURL(doc).has_value(), 5000);
        }
        // One track paused at 40 %, another loading.
        player().toggle(2, voicePaused);
        // The seek waits until the track really plays, and the second toggle with the same id and
        // address then pauses it where the seek left it.
        QTRY_VERIFY_WITH_TIMEOUT(player().isPlaying(2, voicePaused), 5000);
        player().seek(2, voicePaused, 0.4);
        player().toggle(2, voicePaused);

        QVERIFY(s.show(kBubbles, {900, 1330}));
        // Both sides get the same ids and addresses, so each state is drawn once in either colour
        // from the same player and transfer state.
        for (const QString side : {QStringLiteral("Out"), QStringLiteral("In")}) {
            voice(QStringLiteral("voice") + side + QStringLiteral("0"))->configure(1, voiceIdle, 7.0, QString());
            voice(QStringLiteral("voice") + side + QStringLiteral("1"))->configure(2, voicePaused, 4.0, QString());
            // No address is given here, so this bubble has nothing to fetch or play.
            voice(QStringLiteral("voice") + side + QStringLiteral("3"))->configure(4, QString(), 2.0, QString());
            music(QStringLiteral("music") + side + QStringLiteral("0"))->configure(5, song, 2.0, QStringLiteral("night-drive.wav"));
            music(QStringLiteral("music") + side + QStringLiteral("1"))->configure(6, songArt, 2.0, QStringLiteral("cloudline.wav"));
            music(QStringLiteral("music") + side + QStringLiteral("2"))->configure(7, songPaused, 2.0, QStringLiteral("harbour.wav"));
            // On the service's own media host, but this test never starts its download, so the
            // bubble stays in the state before one.
            file(QStringLiteral("file") + side + QStringLiteral("0"))->configure(QStringLiteral("https://%1/files/never.zip").arg(s.server.mediaHost()), QStringLiteral("Photos from the trip.zip"), QStringLiteral("14.2 MB"), QStringLiteral("doc.fill"), false);
            // With an empty address and the last argument true, the bubble stands for a file on
            // its way out: its subtitle is compared with the "sending" text below.
            file(QStringLiteral("file") + side + QStringLiteral("1"))->configure(QString(), QStringLiteral("Contract draft v3.docx"), QStringLiteral("320 KB"), QStringLiteral("doc.fill"), true);
            file(QStringLiteral("file") + side + QStringLiteral("3"))->configure(doc, QStringLiteral("Quarterly report.pdf"), QStringLiteral("88 KB"), QStringLiteral("doc.fill"), false);
            // Named on another host: never fetched, shown unavailable.
            voice(QStringLiteral("voice") + side + QStringLiteral("4"))->configure(8, QStringLiteral("https://files.elsewhere.test/v.m4a"), 5.0, QString());
            file(QStringLiteral("file") + side + QStringLiteral("4"))->configure(QStringLiteral("https://files.elsewhere.test/plan.zip"), QStringLiteral("Plan.zip"), QStringLiteral("2 MB"), QStringLiteral("doc.fill"), false);
        }
        // The paused music track: current in the player, not playing.
        player().toggle(7, songPaused);
        QTRY_VERIFY_WITH_TIMEOUT(player().isPlaying(7, songPaused), 5000);
        player().seek(7, songPaused, 0.55);
        player().toggle(7, songPaused);
        // A voice note still downloading, and a file download under way.
        player().toggle(3, voiceSlow);
        FileTransfer::shared().start(docSlow, QStringLiteral("Site plan.pdf"), false);
        // The third voice and file bubbles are configured only now, after their transfers have
        // begun, so they have to pick up work already under way.
        for (const QString side : {QStringLiteral("Out"), QStringLiteral("In")}) {
            voice(QStringLiteral("voice") + side + QStringLiteral("2"))->configure(3, voiceSlow, 3.0, QString());
            file(QStringLiteral("file") + side + QStringLiteral("2"))->configure(docSlow, QStringLiteral("Site plan.pdf"), QStringLiteral("391 KB"), QStringLiteral("doc.fill"), false);
        }
        QTRY_VERIFY_WITH_TIMEOUT(FileTransfer::shared().progress(docSlow) > 0.3, 10000);
        QCOMPARE(vm(QStringLiteral("voiceOut2"))->property("loading").toBool(), true);
        QCOMPARE(vm(QStringLiteral("fileIn1"))->property("subtitle").toString(),
                 L10n::shared().localized(QStringLiteral("sending")));
        QCOMPARE(vm(QStringLiteral("fileOut2"))->property("state").toString(), QStringLiteral("downloading"));
        QCOMPARE(vm(QStringLiteral("fileOut3"))->property("state").toString(), QStringLiteral("downloaded"));
        // The artist was never passed to configure(), which got only a file name, so this text can
        // come only from the clip's own tags.
        QCOMPARE(vm(QStringLiteral("musicOut0"))->property("artist").toString(), QStringLiteral("Kavinsky Lane"));
        QCOMPARE(vm(QStringLiteral("musicOut1"))->property("hasArtwork").toBool(), true);
        const QString unavailable = L10n::shared().localized(QStringLiteral("media_unavailable"));
        // A voice bubble tells of an unavailable file in place of its duration, a file bubble in
        // its subtitle and its state. Both use the same localized text.
        QCOMPARE(vm(QStringLiteral("voiceIn4"))->property("durationText").toString(), unavailable);
        QCOMPARE(vm(QStringLiteral("fileIn4"))->property("state").toString(), QStringLiteral("unavailable"));
        QCOMPARE(vm(QStringLiteral("fileIn4"))->property("subtitle").toString(), unavailable);
        const QImage shot = QmlScreen::grab(s.window.get(), grabName(QStringLiteral("media-bubbles")), 400);
        QVERIFY(!shot.isNull());
        // The slow download has many seconds to go, so without this it would run on into the next
        // language or test. Stopping the player likewise ends the slow voice note.
        FileTransfer::shared().cancel(docSlow);
        player().stop();
    }

    // The bar over three tab roots: it shows the track and its controls, and
    // its close hides it on every tab at once.
    void nowPlayingBar_data() {
        QTest::addColumn<QString>("lang");
        QTest::newRow("en") << "en";
        QTest::newRow("ru") << "ru";
    }
    void nowPlayingBar() {
        QFETCH(QString, lang);
        L10n::shared().setLanguage(lang);
        const QString a = put(AudioClips::tone(6.0, 8000, 0.5, 262));
        const QString b = put(AudioClips::tone(6.0, 8000, 0.5, 294));
        // The titles are given only in the queue: play() below gets the same id and address with
        // an empty title. When the bar reads "Morning briefing", it has therefore looked the track
        // up in the queue.
        player().setQueue({{1, a, QStringLiteral("Morning briefing"), QStringLiteral("Anna Petrova")},
                           {2, b, QStringLiteral("Re: the plan"), std::nullopt}});
        QVERIFY(s.show(kTabs, {1500, 420}));
        AudioBarModel::shared().play({1, a, QString(), std::nullopt});
        QTRY_VERIFY_WITH_TIMEOUT(player().isPlaying(1, a), 5000);
        // Takes the rate one step away from a slower one, so the bar is pictured with a changed
        // rate. The rate isn't reset by init(), which is why the test cycles it back to 1 after
        // closing the bar.
        if (player().playbackRate() < 1.5f)
            player().cycleRate();
        for (const char* tab : {"overlay_chats", "overlay_contacts", "overlay_profile"})
            QTRY_VERIFY_WITH_TIMEOUT(s.item(QString::fromLatin1(tab))->property("shown").toBool(), 2000);
        // The bar's contents exist only while it is up: this lookup gives null before it appears
        // and, as checked after the close, again once it is gone.
        QTRY_VERIFY_WITH_TIMEOUT(s.item(QStringLiteral("barTitle")) != nullptr, 2000);
        QTest::qWait(800);
        QCOMPARE(s.item(QStringLiteral("barTitle"))->property("text").toString(), QStringLiteral("Morning briefing"));
        QVERIFY(QmlScreen::grab(s.window.get(), grabName(QStringLiteral("nowplaying-bar")), 300).width() > 0);

        QVERIFY(QmlScreen::clickWhenStill(s.item(QStringLiteral("barClose"))));
        // The close is expected to clear the player and the overlays' "shown" at once, so these
        // checks don't wait. The bar's items may take longer to go, so their check does.
        QVERIFY(!player().currentURLString());
        for (const char* tab : {"overlay_chats", "overlay_contacts", "overlay_profile"})
            QVERIFY(!s.item(QString::fromLatin1(tab))->property("shown").toBool());
        QTRY_VERIFY_WITH_TIMEOUT(s.item(QStringLiteral("barTitle")) == nullptr, 2000);
        while (player().playbackRate() != 1.0f)
            player().cycleRate();

        // A track that cannot be had, with no chat on view to say it: the
        // notice says it, and a click takes it away.
        QQuickItem* notice = s.item(QStringLiteral("playbackFailureNotice"));
        // The notice is part of the window from the start and merely hidden, so the pointer stays
        // good for all the checks that follow.
        QVERIFY(notice && !notice->isVisible());
        // Keeps the folder of a stored clip and swaps the file name, so the address is on the
        // service's own host and fails because no such file was stored, not because of a foreign
        // host.
        const QString gone = a.left(a.lastIndexOf(QLatin1Char('/')) + 1) + QStringLiteral("gone.wav");
        AudioBarModel::shared().play({3, gone, QStringLiteral("Gone"), std::nullopt});
        QTRY_VERIFY_WITH_TIMEOUT(notice->isVisible(), 5000);
        QCOMPARE(s.item(QStringLiteral("playbackFailureText"))->property("text").toString(),
                 L10n::shared().localized(QStringLiteral("audio_playback_failed")));
        QVERIFY(QmlScreen::grab(s.window.get(), grabName(QStringLiteral("nowplaying-failure")), 300).width() > 0);
        QVERIFY(QmlScreen::clickWhenStill(notice));
        QTRY_VERIFY(!notice->isVisible());
        // The click must clear the model's text as well as hide the item; otherwise the old
        // message would still be held there.
        QCOMPARE(AudioBarModel::shared().failureNotice(), QString());
        // While a screen that says it itself is on view (a chat), no notice.
        QObject chatOnView;
        AudioBarModel::shared().setSaysFailures(&chatOnView, true);
        // Waiting for the failure signal gives the next check its meaning: an empty notice proves
        // nothing until the track has actually failed.
        QSignalSpy failed(&player(), &VoicePlayer::playbackFailed);
        AudioBarModel::shared().play({4, gone, QStringLiteral("Gone"), std::nullopt});
        QTRY_VERIFY_WITH_TIMEOUT(!failed.isEmpty(), 5000);
        QCOMPARE(AudioBarModel::shared().failureNotice(), QString());
        // Withdrawn before chatOnView goes out of scope, and because the next part expects the
        // notice to appear again.
        AudioBarModel::shared().setSaysFailures(&chatOnView, false);

        // A track the queue went to by itself is named, with its sender.
        const QString brief = put(AudioClips::tone(0.6, 8000, 0.5, 330));
        const QString take = QStringLiteral("Studio session — take 4");
        // The first clip lasts 0.6 seconds and then the player moves on alone to the second, whose
        // file was never stored. That entry has no subtitle, so the sender in the notice has to
        // come from its last field.
        player().setQueue({{5, brief, QStringLiteral("Voice message"), QStringLiteral("Anna Petrova · 9:41"), 0.6, false,
                            QStringLiteral("Anna Petrova")},
                           {6, a.left(a.lastIndexOf(QLatin1Char('/')) + 1) + QStringLiteral("take-4.wav"), take, std::nullopt, 3.0, true, QStringLiteral("Karel Novák")}});
        AudioBarModel::shared().play(player().queue().first());
        QTRY_VERIFY_WITH_TIMEOUT(notice->isVisible(), 10000);
        // The expected text isolates title and sender separately, so that a name in a
        // right-to-left script can't reorder the sentence around it.
        QCOMPARE(s.item(QStringLiteral("playbackFailureText"))->property("text").toString(),
                 L10n::shared().localized(QStringLiteral("audio_track_failed"))
                     .arg(Bidi::isolate(take), Bidi::isolate(QStringLiteral("Karel Novák"))));
        QVERIFY(QmlScreen::grab(s.window.get(), grabName(QStringLiteral("nowplaying-failure-named")), 300).width() > 0);
        // The model is shared and init() doesn't clear its notice, so it would otherwise still be
        // up in the next row.
        AudioBarModel::shared().dismissFailureNotice();
    }

    // The queue sheet: the current entry marked, an untitled entry shown by
    // its address; a click starts the entry and closes the sheet.
    void playbackQueue_data() {
        QTest::addColumn<QString>("lang");
        QTest::newRow("en") << "en";
        QTest::newRow("ru") << "ru";
        QTest::newRow("ja") << "ja";
    }
    void playbackQueue() {
        QFETCH(QString, lang);
        L10n::shared().setLanguage(lang);
        const QString a = put(AudioClips::tone(8.0, 8000, 0.5, 330));
        const QString b = put(AudioClips::tone(8.0, 8000, 0.5, 349));
        const QString c = put(AudioClips::tone(8.0, 8000, 0.5, 392));
        // The first and last entries share an address and differ only in id. The count of 4
        // checked below shows that they aren't merged, and it is why an entry is started by id and
        // address together.
        player().setQueue({{11, a, QStringLiteral("Voice message"), QStringLiteral("Marta Ilyina")},
                           {12, b, QStringLiteral("Studio session — take 4"), QStringLiteral("Karel Novák")},
                           {13, c, QString(), std::nullopt},
                           {14, a, QStringLiteral("Voice message"), QStringLiteral("Marta Ilyina")}});
        // The second entry is started before the window is built, so the sheet opens with a
        // current entry to mark.
        player().toggle(12, b);
        QTRY_VERIFY_WITH_TIMEOUT(player().isPlaying(12, b), 5000);
        QVERIFY(s.show(kQueue, {640, 560}));
        QTRY_VERIFY_WITH_TIMEOUT(s.item(QStringLiteral("queueList")) != nullptr, 2000);
        QTest::qWait(400);
        QQuickItem* list = s.item(QStringLiteral("queueList"));
        QCOMPARE(list->property("count").toInt(), 4);
        QVERIFY(QmlScreen::grab(s.window.get(), grabName(QStringLiteral("playback-queue")), 300).width() > 0);

        // Two resting heights: it opens at half the window; the grabber moves
        // it up to the large height, back down, and down once more closes it.
        QQuickItem* grabber = s.item(QStringLiteral("queueGrabber"));
        QVERIFY(grabber);
        // The item measured is two levels above the grabber. It is kept in a pointer and measured
        // again after the sheet has been closed and reopened, so the sheet must keep this item
        // instead of building a new one.
        QQuickItem* sheetContent = grabber->parentItem()->parentItem();
        // Half of the window's 560. The large height expected below is 512, so both numbers have
        // to change if the window's size does.
        QCOMPARE(sheetContent->height(), 280.0);
        // Each drag and click starts where the grabber rests once the sheet
        // has stopped moving.
        const auto drag = [&](int dy) {
            const std::optional<QPoint> start = QmlScreen::pointWhenStill(grabber);
            // A failed check in a lambda leaves only the lambda: the failure is recorded, but the
            // test goes on to its next line.
            QVERIFY(start);
            const QPoint from = *start;
            QTest::mousePress(s.window.get(), Qt::LeftButton, {}, from);
            // The pointer moves in four parts, so that the sheet sees a drag and not a single
            // jump: for dy = 60 it passes 15, 30, 45 and 60. A negative dy drags upwards.
            for (int step = 1; step <= 4; ++step)
                QTest::mouseMove(s.window.get(), from + QPoint(0, dy * step / 4), 10);
            QTest::mouseRelease(s.window.get(), Qt::LeftButton, {}, from + QPoint(0, dy), 10);
        };
        drag(-80);
        QTRY_COMPARE_WITH_TIMEOUT(sheetContent->height(), 512.0, 2000);
        drag(60);
        QTRY_COMPARE_WITH_TIMEOUT(sheetContent->height(), 280.0, 2000);
        // A click on the grabber switches between the two heights and never closes the sheet. Only
        // a drag down from the medium height does that, so the sheet must be back at 280 before
        // the last drag.
        QVERIFY(QmlScreen::clickWhenStill(grabber));
        QTRY_COMPARE_WITH_TIMEOUT(sheetContent->height(), 512.0, 2000);
        QVERIFY(QmlScreen::clickWhenStill(grabber));
        QTRY_COMPARE_WITH_TIMEOUT(sheetContent->height(), 280.0, 2000);
        drag(60);
        QTRY_VERIFY_WITH_TIMEOUT(!s.item(QStringLiteral("bar"))->property("showQueue").toBool(), 2000);
        // Closing the sheet leaves playback alone.
        QVERIFY(player().isPlaying(12, b));
        s.item(QStringLiteral("bar"))->setProperty("showQueue", true);
        QTRY_VERIFY_WITH_TIMEOUT(s.item(QStringLiteral("queueList")) && s.item(QStringLiteral("queueList"))->isVisible(), 2000);
        QTRY_COMPARE_WITH_TIMEOUT(sheetContent->height(), 280.0, 2000);  // reopens at the medium height

        // Clicking the third row (untitled) starts it and closes the sheet.
        QVERIFY(QmlScreen::clickWhenStill(list, Qt::LeftButton, {}, QPointF(list->width() / 2, 52 * 2 + 26)));
        // The click above lands at y = 52 * 2 + 26 = 130, the middle of the third row when rows
        // are 52 high and the list is unscrolled. Another row height in the sheet would make it
        // hit a different entry.
        QTRY_VERIFY_WITH_TIMEOUT(player().isPlaying(13, c), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!s.item(QStringLiteral("bar"))->property("showQueue").toBool(), 2000);
        // Escape closes a reopened sheet.
        s.item(QStringLiteral("bar"))->setProperty("showQueue", true);
        QTRY_VERIFY_WITH_TIMEOUT(s.item(QStringLiteral("queueList")) && s.item(QStringLiteral("queueList"))->isVisible(), 2000);
        QTest::qWait(300);
        // The key goes to the window, not to an item, so the open sheet must get it through the
        // window's focus handling.
        QTest::keyClick(s.window.get(), Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!s.item(QStringLiteral("bar"))->property("showQueue").toBool(), 2000);
        player().stop();
    }
};

// QTEST_MAIN also creates the application object that windows need. The include after it is
// required because a class with Q_OBJECT is declared in this .cpp and not in a header.
QTEST_MAIN(TestAudioScreens)
#include "tst_audio_screens.moc"
