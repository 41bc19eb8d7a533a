/*
 * Drives the chat's list, view model and attachment object directly, with no QML, and checks what
 * they leave behind. Each test starts with a new ChatService on its own database; messages are
 * either saved there for a list to load or put there by a send, and cached() reads them back. No
 * send reaches a service, so the sends under test end as failed messages in the cache, and those
 * records are what is compared. The player, photo presenter, file transfer and dialog lock are
 * shared by the whole process, so a test that changes them has to put them back.
 */
#include <QBuffer>
#include <QCameraDevice>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMediaDevices>
#include <QSignalSpy>
#include <QtTest>
#include <sys/stat.h>

#include "chat_service/chatservice.h"
#include "chat_service/outbox.h"
#include "conversation/chathistorylistcontroller.h"
#include "conversation/conversationattachments.h"
#include "conversation/livechatviewmodel.h"
#include "conversation/sendcontract.h"
#include "media/filetransfer.h"
#include "media/mediapaths.h"
#include "media/mediapresenter.h"
#include "media/voicerecorder.h"
#include "platform/clock.h"
#include "platform/config.h"
#include "platform/filedialogs.h"
#include "platform/l10n.h"
#include "attachmentfixtures.h"
#include "support/avatarletters.h"
#include "support/logcapture.h"
#include "support/testenv.h"

// The conversation's attachments against a local cache, without the service:
// playback queues, file taps and download alerts, which files are opened,
// the photo editor pass on the scaled clock, photo and file sends, MIME types,
// and the recording bar's decisions.
namespace {
const QString kChat = QStringLiteral("c1");

// Turns a local wall-clock time into the UTC text a message carries, so the expected "14:05" holds
// in any time zone. At UTC+2, for example, 14:05 becomes 2024-05-01T12:05:00Z, and showing it in
// local time gives 14:05 again.
QString localIso(int hour, int minute) {
    const QDateTime local(QDate(2024, 5, 1), QTime(hour, minute));
    return local.toUTC().toString(Qt::ISODate);
}

using AttachmentFixtures::picture;
using AttachmentFixtures::png;
using AttachmentFixtures::writeFile;
using AttachmentFixtures::zipEntry;
}  // namespace

class TestAttachments : public QObject {
    Q_OBJECT
    TestEnv env;
    // Numbers the database files (s1.sqlite, s2.sqlite and so on), so no two tests or data rows of
    // a run use the same file name.
    int stores = 0;
    std::unique_ptr<ChatService> service;
    // The addresses the lists asked the desktop to open, in order. init() empties it, so a test
    // sees only its own.
    QList<QUrl> opened;

    // Up to 100 messages of the test chat. A store that has no answer gives an empty list too, so
    // isEmpty() covers both "nothing saved" and "chat not known".
    QList<Message> cached() { return service->store().messagesOrNil(kChat, 100).value_or(QList<Message>()); }

private slots:
    void initTestCase() {
        Clock::setScale(0.02);
        // A service host where nothing listens: its media files fail at once.
        Config::setServiceHost(QStringLiteral("127.0.0.1:1"));
        // Replaces the opener that all lists share, so nothing is really opened on the desktop.
        // Returning true reports success to the caller.
        ChatHistoryListController::urlOpener() = [this](const QUrl& url, QString*) {
            opened << url;
            return true;
        };
    }
    void init() {
        // Runs before every data row as well as every plain test. The environment is reset before
        // the service is made, because the new database lies inside its folder.
        env.reset();
        opened.clear();
        L10n::shared().setLanguage(QStringLiteral("en"));
        service = std::make_unique<ChatService>(env.path() + QStringLiteral("/s%1.sqlite").arg(++stores));
        // The same id is given to the lists as the user's own, so a message sent by "me" counts as
        // outgoing.
        service->store().setCurrentOwner(QStringLiteral("me"));
    }
    void cleanup() {
        // The editor belongs to a shared presenter, not to the test's own objects. A test that
        // stops early at a failed check can leave it open, and the next test would then start in
        // the middle of an edit.
        MediaPresenter::shared().dismissPhotoEditor();
        service.reset();
    }

    // ---- playback queues

    // One attachment per row: which queue it enters and what it shows there.
    void queues_data() {
        // Here "-" stands for no value, since an empty string would be a value of its own. The
        // same marker is used in the other data tables of this class.
        QTest::addColumn<QString>("name");  // "-": none
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("type");
        QTest::addColumn<double>("duration");  // < 0: none
        QTest::addColumn<QString>("sender");   // sender id; "-": none
        QTest::addColumn<QString>("summary");  // sender summary's user name; "-": none
        QTest::addColumn<bool>("withPeer");
        QTest::addColumn<QString>("music");  // title in the music queue; "-": not there
        QTest::addColumn<QString>("voice");  // artist in the voice queue; "-": not there
        const QString at = QStringLiteral(" · 14:05");
        // The address has no extension, so the audio type alone puts this in the music queue. The
        // title is the file name without its extension.
        QTest::newRow("song.mp3") << "song.mp3" << "https://m/x" << "audio/mpeg" << -1.0 << "peer" << "-" << true
                                  << "song" << "-";
        // Cutting the extension off ".mp3" would leave nothing, so the name is kept whole as the
        // title.
        QTest::newRow("only an extension") << ".mp3" << "https://m/x" << "audio/mpeg" << -1.0 << "peer" << "-"
                                           << true << ".mp3" << "-";
        // Neither a name nor an audio type is given. The ending .flac in the address makes it
        // music, and the last part of the address, without the ending, becomes the title.
        QTest::newRow("title from the address") << "-" << "https://m/f/track.flac" << "application/octet-stream"
                                                << -1.0 << "peer" << "-" << true << "track" << "-";
        // The name voice.m4a marks a voice note, although its type is audio like that of a song.
        // The sender is the user, so the artist reads "You" with the local time.
        QTest::newRow("voice.m4a is never music") << "voice.m4a" << "https://m/v" << "audio/m4a" << 3.5 << "me"
                                                  << "-" << true << "-" << "You" + at;
        // Without a name, the duration is what tells a voice note from a song. The sender id
        // matches the chat's peer, whose user name is shown.
        QTest::newRow("unnamed with a duration") << "-" << "https://m/v.m4a" << "audio/m4a" << 2.0 << "peer" << "-"
                                                 << true << "-" << "Peter" + at;
        // The sender u7 is neither the user nor the peer, so the name has to come from the summary
        // stored with the message.
        QTest::newRow("sender summary") << "voice.m4a" << "https://m/v" << "audio/m4a" << 2.0 << "u7" << "sam"
                                        << true << "-" << "sam" + at;
        // With no chat given and no summary on the message there is no name to show, and a general
        // word takes its place.
        QTest::newRow("no peer") << "voice.m4a" << "https://m/v" << "audio/m4a" << 2.0 << "peer" << "-" << false
                                 << "-" << L10n::shared().localized(QStringLiteral("interlocutor")) + at;
        // It would be a voice note by name and duration, but its address is still the upload
        // marker, so there is nothing to play yet.
        QTest::newRow("uploading") << "voice.m4a" << Outbox::uploadingUrl << "audio/m4a" << 2.0 << "me" << "-"
                                   << true << "-" << "-";
        QTest::newRow("a document") << "a.pdf" << "https://m/a" << "application/pdf" << -1.0 << "peer" << "-"
                                    << true << "-" << "-";
    }
    void queues() {
        QFETCH(QString, name);
        QFETCH(QString, url);
        QFETCH(QString, type);
        QFETCH(double, duration);
        QFETCH(QString, sender);
        QFETCH(QString, summary);
        QFETCH(bool, withPeer);
        QFETCH(QString, music);
        QFETCH(QString, voice);
        MediaItem item;
        item.url = url;
        item.type = type;
        if (name != QLatin1String("-"))
            item.name = name;
        // Zero would be a real duration, so only a negative number leaves the field unset.
        if (duration >= 0)
            item.duration = duration;
        Message m;
        m.id = 5;
        m.chatId = kChat;
        m.senderId = sender;
        m.createdAt = localIso(14, 5);
        m.media = {item};
        if (summary != QLatin1String("-"))
            m.sender = MessageSender{summary, std::nullopt, std::nullopt, std::nullopt};
        service->store().saveMessages({m}, kChat, false);
        std::optional<ChatListItem> chat;
        if (withPeer) {
            chat = ChatListItem{};
            chat->id = kChat;
            chat->type = QStringLiteral("private");
            chat->otherUser = OtherUser{};
            chat->otherUser->id = QStringLiteral("peer");
            chat->otherUser->username = QStringLiteral("Peter");
        }
        ChatHistoryListController list(service.get(), kChat, QStringLiteral("me"), chat);
        // Loads the saved message from the cache. The queues below are built from the loaded rows,
        // so they are read only after this.
        list.start();
        QCOMPARE(list.count(), 1);
        const QList<VoicePlayer::QueueTrack> musicQueue = list.musicQueue();
        const QList<VoicePlayer::QueueTrack> voiceQueue = list.voiceQueue();
        // The two queues exclude each other: a row in the table names a title for one of them at
        // most, and the other must be empty.
        QCOMPARE(musicQueue.size(), music == QLatin1String("-") ? 0 : 1);
        QCOMPARE(voiceQueue.size(), voice == QLatin1String("-") ? 0 : 1);
        if (!musicQueue.isEmpty()) {
            QCOMPARE(musicQueue[0].title, music);
            QCOMPARE(musicQueue[0].messageId, 5);
            QCOMPARE(musicQueue[0].url, url);
            QVERIFY(!musicQueue[0].artist);
            QVERIFY(musicQueue[0].song);  // downloads within a song's limit
        }
        if (!voiceQueue.isEmpty()) {
            QCOMPARE(voiceQueue[0].title, L10n::shared().localized(QStringLiteral("voice_message")));
            QCOMPARE(voiceQueue[0].artist.value_or(QString()), voice);
            QVERIFY(!voiceQueue[0].song);
        }
        // The play control installs the matching queue first.
        list.ensureQueue(0);
        // A document or an unfinished upload is in neither queue, and then nothing is compared:
        // the shared player may still hold the queue of an earlier row.
        if (!voiceQueue.isEmpty())
            QCOMPARE(VoicePlayer::shared().queue(), voiceQueue);
        else if (!musicQueue.isEmpty())
            QCOMPARE(VoicePlayer::shared().queue(), musicQueue);
    }

    // ---- files

    // Only files that show (pictures, PDF, plain text, audio, video, office
    // documents) go to the desktop, and only when their content and name say
    // the same kind; everything else shows its folder.
    void openAllowlist_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("opens");
        // Used under three names below: page.html, report.pdf and notes.txt. None of them may
        // open, so neither a fitting name nor a harmless one lets a web page through.
        const QByteArray html("<!DOCTYPE html><html><script>x()</script></html>");
        // The same bytes serve as letter.docx, which opens, and as letter.docm, which does not.
        // Between those two rows only the name makes the difference.
        const QByteArray ooxml = zipEntry("[Content_Types].xml", "<Types/>") + zipEntry("word/document.xml", "<w/>");
        // shown by the desktop's viewer
        QTest::newRow("png") << "cat.png" << png(4, 4) << true;
        QTest::newRow("jpeg") << "cat.jpg" << picture("JPEG") << true;
        // The length is passed because the data contains zero bytes. Without it the text would end
        // at the first zero, after 7 bytes instead of 13. The other binary rows give their length
        // for the same reason.
        QTest::newRow("gif") << "cat.gif" << QByteArray("GIF89a\x04\x00\x04\x00\x80\x00\x00", 13) << true;
        QTest::newRow("pdf") << "report.pdf" << QByteArray("%PDF-1.4\n") << true;
        QTest::newRow("text") << "notes.txt" << QByteArray("shopping list\n") << true;
        QTest::newRow("csv as text") << "sums.csv" << QByteArray("a,b\n1,2\n") << true;
        QTest::newRow("mp3") << "song.mp3" << QByteArray("ID3\x03\x00\x00\x00\x00\x00\x00", 10) + QByteArray(100, '\0')
                             << true;
        // The content is recognised as a particular codec and the name only as Ogg in general. The
        // two types differ, yet they must count as the same kind.
        QTest::newRow("ogg, content names the codec")
            << "song.ogg" << QByteArray("OggS\x00\x02", 6) + QByteArray(22, '\0') + QByteArray("\x01vorbis", 7) << true;
        // The literal is split after \x18 because a hex escape takes in every hex digit that
        // follows, and the "f" of "ftyp" is one.
        QTest::newRow("mp4") << "clip.mp4" << QByteArray("\x00\x00\x00\x18" "ftypmp42\x00\x00\x00\x00mp42isom", 24)
                             << true;
        QTest::newRow("docx, a zip by content") << "letter.docx" << ooxml << true;
        // An OpenDocument file starts with an entry called mimetype that holds its type
        // uncompressed, which is how it is told from an ordinary ZIP.
        QTest::newRow("odt") << "letter.odt" << zipEntry("mimetype", "application/vnd.oasis.opendocument.text") << true;
        QTest::newRow("doc") << "old.doc" << QByteArray("\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1", 8) + QByteArray(504, '\0')
                             << true;
        // kinds that run, install or fetch: never handed over
        QTest::newRow("html") << "page.html" << html << false;
        // An SVG is a picture by type, but it can carry scripts, so it is refused although other
        // pictures open.
        QTest::newRow("svg") << "logo.svg"
                             << QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\"><script>x()</script></svg>")
                             << false;
        QTest::newRow("jnlp") << "app.jnlp" << QByteArray("<?xml version=\"1.0\"?><jnlp codebase=\"http://x\"></jnlp>")
                              << false;
        QTest::newRow("flatpakref") << "app.flatpakref" << QByteArray("[Flatpak Ref]\nName=x\nUrl=https://x\n") << false;
        QTest::newRow("deb") << "tool.deb" << QByteArray("!<arch>\ndebian-binary   ") << false;
        QTest::newRow("rpm") << "tool.rpm" << QByteArray("\xed\xab\xee\xdb\x03\x00", 6) + QByteArray(90, '\0') << false;
        QTest::newRow("tcl") << "run.tcl" << QByteArray("#!/usr/bin/tclsh\nexec rm x\n") << false;
        QTest::newRow("pyw") << "run.pyw" << QByteArray("import os\nos.system('x')\n") << false;
        QTest::newRow("desktop entry") << "app.desktop" << QByteArray("[Desktop Entry]\nExec=x\n") << false;
        QTest::newRow("script") << "run.sh" << QByteArray("echo hi\n") << false;
        // Split for the same reason as the mp4 row: the "E" would be read as part of the hex
        // escape.
        QTest::newRow("program") << "tool" << QByteArray("\x7f" "ELF\x02\x01\x01", 7) << false;
        QTest::newRow("windows program") << "setup.exe" << QByteArray("MZ\x90\x00", 4) << false;
        QTest::newRow("playlist") << "list.m3u" << QByteArray("#EXTM3U\nhttp://x/a.mp3\n") << false;
        QTest::newRow("docx with macros") << "letter.docm" << ooxml << false;
        // content and name disagree
        QTest::newRow("script named as a picture") << "cat.jpg" << QByteArray("#!/bin/sh\nrm -rf ~\n") << false;
        QTest::newRow("web page named as a pdf") << "report.pdf" << html << false;
        QTest::newRow("web page named as text") << "notes.txt" << html << false;
        // The blank first line means the entry's header is not at the very start of the file; it
        // has to be found all the same.
        QTest::newRow("desktop entry named as text") << "readme.txt" << QByteArray("\n[Desktop Entry]\nExec=x\n") << false;
        QTest::newRow("program named as music") << "song.mp3" << QByteArray("\x7f" "ELF\x02\x01\x01", 7) << false;
        QTest::newRow("svg named as a png") << "photo.png" << QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\"/>")
                                            << false;
        QTest::newRow("unknown bytes named as text") << "blob.txt" << QByteArray("\x00\x01\x02\xff\xfe", 5) << false;
        // With no content there is nothing to agree with the name, so an empty file shows its
        // folder even when it is called .txt.
        QTest::newRow("empty") << "empty.txt" << QByteArray() << false;
    }
    void openAllowlist() {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, opens);
        const QString path = writeFile(env.path(), name, bytes);
        // The decision is checked on its own first and then through the list, so a list that
        // passed files on without asking would fail below.
        QCOMPARE(ChatHistoryListController::opensDirectly(path), opens);
        ChatHistoryListController list(service.get(), kChat, QStringLiteral("me"), std::nullopt);
        list.openLocalFile(QUrl::fromLocalFile(path));
        // Exactly one address in either case: the file or its folder, not both and not neither.
        QCOMPARE(opened.size(), 1);
        // A file that is not handed over shows its folder.
        QCOMPARE(opened.first(), opens ? QUrl::fromLocalFile(path) : QUrl::fromLocalFile(QDir(env.path()).absolutePath()));
    }

    // Not a regular file (a pipe named like a picture): its folder.
    void openOnlyRegularFiles() {
        const QString path = env.path() + QStringLiteral("/pipe.png");
        // Opening a pipe for reading waits until someone writes to it. The kind of file therefore
        // has to be settled before any content is read, or this test would hang.
        QVERIFY2(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0, strerror(errno));
        QVERIFY(!ChatHistoryListController::opensDirectly(path));
        ChatHistoryListController list(service.get(), kChat, QStringLiteral("me"), std::nullopt);
        list.openLocalFile(QUrl::fromLocalFile(path));
        QCOMPARE(opened, QList<QUrl>{QUrl::fromLocalFile(QDir(env.path()).absolutePath())});
    }

    // A tap on an uploading or empty attachment does nothing; a failed
    // download raises one alert, only in the list that started it, never
    // over something else; retry starts it again.
    void downloadAlerts() {
        // Both lists work with this one transfer object, so the failure of a download is visible
        // to both, and only the list that was tapped may react.
        FileTransfer& transfer = FileTransfer::shared();
        ChatHistoryListController list(service.get(), kChat, QStringLiteral("me"), std::nullopt);
        ChatHistoryListController other(service.get(), QStringLiteral("c2"), QStringLiteral("me"), std::nullopt);
        list.start();
        other.start();
        QSignalSpy alerts(&list, &ChatHistoryListController::downloadErrorChanged);
        QSignalSpy otherAlerts(&other, &ChatHistoryListController::downloadErrorChanged);

        MediaItem file;
        file.type = QStringLiteral("application/pdf");
        file.name = QStringLiteral("a.pdf");
        // The upload marker and the empty address below are both refused before a transfer starts;
        // the file has a name and a type, so only the address can be the reason.
        file.url = Outbox::uploadingUrl;
        list.handleFileTap(file);
        file.url.clear();
        list.handleFileTap(file);
        QVERIFY(opened.isEmpty());

        file.url = QStringLiteral("https://127.0.0.1:1/media/a.pdf");  // the service's, refused at once
        list.handleFileTap(file);
        QVERIFY(transfer.isDownloading(file.url));
        list.handleFileTap(file);  // a second tap cancels
        QVERIFY(!transfer.isDownloading(file.url));
        // Gives a late failure time to arrive: a download the user cancelled must not be reported
        // as failed.
        QTest::qWait(50);
        QVERIFY(alerts.isEmpty());

        list.handleFileTap(file);
        QTRY_COMPARE(alerts.size(), 1);
        const QVariantMap alert = list.downloadError();
        // The expected texts come from the same systemLocaleText lookup, so the comparison holds
        // whatever locale the machine has. It does not go through the app language set in init().
        QCOMPARE(alert.value(QStringLiteral("title")).toString(),
                 ChatHistoryListController::systemLocaleText(QStringLiteral("file_download_failed_title")));
        QCOMPARE(alert.value(QStringLiteral("message")).toString(),
                 ChatHistoryListController::systemLocaleText(QStringLiteral("file_download_failed_message")));
        QCOMPARE(alert.value(QStringLiteral("name")).toString(), QStringLiteral("a.pdf"));
        QVERIFY(otherAlerts.isEmpty());

        // Retry takes no argument, so the list has to remember which file failed. The old alert is
        // gone as soon as the call returns, before the new attempt has an outcome.
        list.retryDownload();
        QVERIFY(list.downloadError().isEmpty());
        QTRY_COMPARE(alerts.size(), 3);  // closed, then raised again
        list.dismissDownloadError();

        // Something else is shown: no alert.
        list.setPresenting(true);
        // Cleared after the dismissal above, because closing an alert also changes the error and
        // its signal would be counted here.
        alerts.clear();
        list.handleFileTap(file);
        // Waits for the download to end before checking that no alert came; otherwise the check
        // could pass while the failure was still on its way.
        QTRY_VERIFY(!transfer.isDownloading(file.url));
        QTest::qWait(50);
        QVERIFY(alerts.isEmpty());
        QVERIFY(list.downloadError().isEmpty());
    }

    // A tap on a file bubble opens the downloaded file; on an audio bubble it
    // installs the chat's queue and plays the track.
    void bubbleTaps() {
        MediaItem doc;
        doc.url = QStringLiteral("https://127.0.0.1:1/files/doc.pdf");
        doc.type = QStringLiteral("application/pdf");
        doc.name = QStringLiteral("doc.pdf");
        MediaItem voice;
        voice.url = QStringLiteral("https://127.0.0.1:1/files/v.m4a");
        voice.type = QStringLiteral("audio/m4a");
        voice.name = QStringLiteral("voice.m4a");
        voice.duration = 2;
        Message a;
        a.id = 1;
        a.chatId = kChat;
        a.senderId = QStringLiteral("peer");
        a.createdAt = localIso(9, 0);
        a.media = {doc};
        // Copies sender, chat and time from the first message, so the two differ only in id and
        // attachment.
        Message b = a;
        b.id = 2;
        b.media = {voice};
        service->store().saveMessages({a, b}, kChat, false);
        // The document is put by hand into the folder where the transfer keeps files for this
        // address, so the tap finds it without a download. The folder is created first because
        // writeFile does not do it.
        QDir().mkpath(FileTransfer::cacheDir(doc.url));
        const QString local = writeFile(FileTransfer::cacheDir(doc.url), QStringLiteral("doc.pdf"), "%PDF-1.4\n");
        ChatHistoryListController list(service.get(), kChat, QStringLiteral("me"), std::nullopt);
        list.start();
        // Row 0 is the message with id 1, the document, and row 1 is the voice note.
        list.bubbleTapped(0, QString());
        QCOMPARE(opened, QList<QUrl>{QUrl::fromLocalFile(local)});
        list.bubbleTapped(1, QString());
        QCOMPARE(VoicePlayer::shared().queue(), list.voiceQueue());
        // One entry: the document in the same chat is not part of the queue.
        QCOMPARE(VoicePlayer::shared().queue().size(), 1);
        // The player outlives this test, so it is stopped here and does not carry on into the next
        // one.
        VoicePlayer::shared().stop();
    }

    // ---- photos

    // The editor pass: 3 picked, 1 not a picture; none readable; cancelled.
    void photoPass() {
        LiveChatViewModel screen(service.get(), kChat, QStringLiteral("Chat"));
        ConversationAttachments& attachments = *screen.attachments();
        QSignalSpy loaded(&attachments, &ConversationAttachments::photosLoaded);
        // The two pictures differ in size and so in bytes, which lets the checks below tell which
        // of them is being edited.
        const QByteArray first = png(30, 20);
        const QByteArray second = png(10, 40);
        const QList<QUrl> picked{QUrl::fromLocalFile(writeFile(env.path(), QStringLiteral("1.png"), first)),
                                 QUrl::fromLocalFile(writeFile(env.path(), QStringLiteral("2.txt"), "not a picture")),
                                 QUrl::fromLocalFile(writeFile(env.path(), QStringLiteral("3.png"), second))};
        // Starts as true so that the check below also fails if the signal handler did not run. The
        // connection is for one signal only, since photosLoaded comes twice more in this test.
        bool editingAtResult = true;
        connect(&attachments, &ConversationAttachments::photosLoaded, this,
                [&] { editingAtResult = attachments.isEditing(); }, Qt::SingleShotConnection);
        screen.setShowPhotoPicker(true);
        attachments.photosPicked(picked);
        QTRY_COMPARE(loaded.size(), 1);
        QVERIFY(!screen.showPhotoPicker());
        QVERIFY(!editingAtResult);  // only after the wait
        QTRY_VERIFY(attachments.isEditing());
        // Three files were picked and the text file dropped out, which leaves 2: the first is in
        // the editor and 1 waits in the queue.
        QCOMPARE(attachments.editingPhoto()->data, first);
        QCOMPARE(attachments.photoQueue().size(), 1);
        PhotoEditorModel* editor = MediaPresenter::shared().editor();
        QVERIFY(editor);

        // The editor is sent without a caption of its own, so the composer's text is used, with
        // the outer spaces trimmed, and the composer is emptied.
        screen.setInputText(QStringLiteral("  caption from the composer "));
        editor->send();
        QVERIFY(!attachments.isEditing());  // closed at once
        // The next photo opens by itself after a pause, not in the same call, so an editor that is
        // closed for the moment does not mean the pass is over.
        QTRY_VERIFY(attachments.isEditing());
        QCOMPARE(attachments.editingPhoto()->data, second);
        QVERIFY(attachments.photoQueue().isEmpty());
        QTRY_COMPARE(cached().size(), 1);
        QCOMPARE(cached().first().text, std::optional<QString>(QStringLiteral("caption from the composer")));
        QCOMPARE(screen.inputText(), QString());
        MediaPresenter::shared().editor()->cancel();
        QVERIFY(!attachments.isEditing());
        // The queue is empty by now, so after the cancel no further editor may open, and the
        // message count stays at 1.
        QTest::qWait(100);
        QVERIFY(!attachments.isEditing());
        QCOMPARE(cached().size(), 1);

        // Photos picked, none readable: the fixed access text.
        attachments.photosPicked({QUrl::fromLocalFile(env.path() + QStringLiteral("/missing.png"))});
        // The signal comes even when nothing could be read. The number of files picked decides
        // what follows: one unreadable file shows the access text, while an empty pick shows
        // nothing.
        QTRY_COMPARE(loaded.size(), 2);
        QCOMPARE(screen.infoMessage(), ConversationAttachments::photoAccessText);
        screen.dismissInfo();
        // Cancelled: nothing at all.
        attachments.photosPicked({});
        QTRY_COMPARE(loaded.size(), 3);
        QTest::qWait(50);
        QVERIFY(!attachments.isEditing());
        QCOMPARE(screen.infoMessage(), QString());
    }

    // Only the first ten picked are read.
    void atMostTenPhotos() {
        LiveChatViewModel screen(service.get(), kChat, QStringLiteral("Chat"));
        ConversationAttachments& attachments = *screen.attachments();
        QSignalSpy loaded(&attachments, &ConversationAttachments::photosLoaded);
        QList<QUrl> picked;
        // The widths run from 1 to 12, so the width of a photo tells which pick it was.
        for (int i = 0; i < 12; ++i)
            picked << QUrl::fromLocalFile(writeFile(env.path(), QStringLiteral("%1.png").arg(i), png(i + 1, 5)));
        attachments.photosPicked(picked);
        QTRY_COMPARE(loaded.size(), 1);
        QTRY_VERIFY(attachments.isEditing());
        // Ten are read, one of them is in the editor and 9 wait. The last in the queue is 10
        // pixels wide, so it is the tenth pick and the first ten were kept in order.
        QCOMPARE(attachments.photoQueue().size(), 9);
        QCOMPARE(QImage::fromData(attachments.photoQueue().last()).width(), 10);
    }

    // A camera photo empties the queue and is edited alone.
    void cameraEmptiesTheQueue() {
        LiveChatViewModel screen(service.get(), kChat, QStringLiteral("Chat"));
        ConversationAttachments& attachments = *screen.attachments();
        attachments.presentPhotoEditor({png(5, 5), png(6, 6), png(7, 7)}, 3);
        QTRY_VERIFY(attachments.isEditing());
        // Three photos were given: one is being edited and two wait, so there is a queue for the
        // camera photo to empty.
        QCOMPARE(attachments.photoQueue().size(), 2);
        QImage shot(64, 48, QImage::Format_RGB32);
        shot.fill(Qt::blue);
        attachments.cameraCaptured(shot);
        QVERIFY(attachments.photoQueue().isEmpty());
        // Size is compared and not content, because JPEG does not keep pixels exactly. 64 by 48
        // fits none of the square photos from before.
        QTRY_COMPARE(QImage::fromData(attachments.editingPhoto()->data).size(), QSize(64, 48));
        QVERIFY(attachments.editingPhoto()->data.startsWith("\xff\xd8"));  // JPEG
        MediaPresenter::shared().editor()->cancel();
        QTest::qWait(50);
        // The two photos that were waiting are gone for good: cancelling the camera photo does not
        // bring them back.
        QVERIFY(!attachments.isEditing());
        // Nothing to encode: nothing happens.
        attachments.cameraCaptured(QImage());
        QTest::qWait(50);
        QVERIFY(!attachments.isEditing());
    }

    void photoSends_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("override");  // "-": none
        QTest::addColumn<QString>("text");      // "-": none
        QTest::addColumn<QString>("composerAfter");
        QTest::addColumn<QSize>("size");
        // A caption from the editor is used as it is, and the composer keeps its text, spaces
        // included.
        QTest::newRow("editor caption keeps the composer") << png(30, 20) << "cap" << "cap" << " typed " << QSize(30, 20);
        // No caption given at all, so the composer's text is taken: " typed " is sent as "typed"
        // and the composer ends up empty.
        QTest::newRow("composer text as caption") << png(30, 20) << "-" << "typed" << "" << QSize(30, 20);
        // An empty caption differs from a missing one: the user left it blank in the editor, so
        // the message has no text and the composer is not used in its place.
        QTest::newRow("empty editor caption") << png(30, 20) << "" << "-" << " typed " << QSize(30, 20);
        // Bytes that do not decode are still sent, with 240 by 240 as the size because none can be
        // measured.
        QTest::newRow("undecodable") << QByteArray("garbage") << "-" << "typed" << "" << QSize(240, 240);
    }
    void photoSends() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, override);
        QFETCH(QString, text);
        QFETCH(QString, composerAfter);
        QFETCH(QSize, size);
        LiveChatViewModel screen(service.get(), kChat, QStringLiteral("Chat"));
        screen.setInputText(QStringLiteral(" typed "));
        const std::optional<QString> caption =
            override == QLatin1String("-") ? std::nullopt : std::optional<QString>(override);
        // The send reports failure, yet its message is in the cache, because the record is written
        // whether or not the service can be reached.
        const bool sent = QCoro::waitFor(screen.attachments()->sendMediaMessage(bytes, caption));
        QVERIFY(!sent);  // no service here
        QCOMPARE(screen.inputText(), composerAfter);
        QCOMPARE(cached().size(), 1);
        const Message m = cached().first();
        QCOMPARE(m.text, text == QLatin1String("-") ? std::nullopt : std::optional<QString>(text));
        QCOMPARE(m.media.size(), 1);
        // The type is the same for the PNG rows and for the garbage, so it is fixed for photos and
        // not read from the bytes.
        QCOMPARE(m.media[0].type, QStringLiteral("image/jpeg"));
        QCOMPARE(QSize(int(*m.media[0].width), int(*m.media[0].height)), size);
        QVERIFY(!m.replyToMessageId);
        // Failed: the bytes stay for the failed bubble and its retry.
        QCOMPARE(service->localImageData().value(*m.clientId), bytes);
    }

    // ---- files

    void mimeTypes_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("mime");
        QTest::newRow("pdf") << "report.pdf" << "application/pdf";
        QTest::newRow("no extension") << "README" << "application/octet-stream";
        // A made-up extension gets the same general type as none at all, so a file of unknown kind
        // can still be sent.
        QTest::newRow("unknown extension") << "data.zzqx" << "application/octet-stream";
    }
    void mimeTypes() {
        QFETCH(QString, name);
        QFETCH(QString, mime);
        QCOMPARE(SendContract::mimeTypeForFileName(name), mime);
    }

    // Unreadable: logged, composer kept. Over 1 GiB: refused before reading.
    // Otherwise sent with its MIME type, and the composer is emptied.
    void pickedFiles() {
        LiveChatViewModel screen(service.get(), kChat, QStringLiteral("Chat"));
        ConversationAttachments& attachments = *screen.attachments();
        screen.setInputText(QStringLiteral("keep me"));
        {
            LogCapture log;
            QVERIFY(!QCoro::waitFor(attachments.sendPickedFile(QUrl::fromLocalFile(env.path() + "/gone.pdf"))));
            // The log line carries the file's name but not its folder.
            QVERIFY(log.contains(QStringLiteral("ui"), QtCriticalMsg, QStringLiteral("sendPickedFile: cannot read gone.pdf")));
            // Not a regular file: never read (a device would not end).
            QVERIFY(!QCoro::waitFor(attachments.sendPickedFile(QUrl::fromLocalFile(QStringLiteral("/dev/zero")))));
            QVERIFY(log.contains(QStringLiteral("ui"), QtCriticalMsg, QStringLiteral("sendPickedFile: cannot read zero")));
        }
        QCOMPARE(screen.inputText(), QStringLiteral("keep me"));
        {
            QFile big(env.path() + QStringLiteral("/big.iso"));
            // The file is one byte over the limit and takes up almost no disk space. It is closed
            // at the end of this block, before the send looks at it.
            QVERIFY(big.open(QIODevice::WriteOnly));
            QVERIFY(big.resize(ConversationAttachments::kMaxFileSize + 1));  // sparse
        }
        QVERIFY(!QCoro::waitFor(attachments.sendPickedFile(QUrl::fromLocalFile(env.path() + "/big.iso"))));
        QCOMPARE(screen.infoMessage(), L10n::shared().localized(QStringLiteral("file_too_large")));
        QCOMPARE(screen.inputText(), QStringLiteral("keep me"));
        // None of the three refused files left a message behind, not even a failed one.
        QVERIFY(cached().isEmpty());

        screen.setInputText(QStringLiteral("   "));
        const QString path = writeFile(env.path(), QStringLiteral("report.pdf"), QByteArray(3000, 'p'));
        // The result is not checked, since no service is there to accept the file; the message in
        // the cache shows what was to be sent.
        QCoro::waitFor(attachments.sendPickedFile(QUrl::fromLocalFile(path)));
        QCOMPARE(screen.inputText(), QString());
        QCOMPARE(cached().size(), 1);
        const Message m = cached().first();
        // The composer held only spaces, which trim to nothing, so the message has no text at all
        // instead of an empty one. The composer is emptied even so.
        QVERIFY(!m.text);
        QCOMPARE(m.media[0].name, std::optional<QString>(QStringLiteral("report.pdf")));
        QCOMPARE(m.media[0].type, QStringLiteral("application/pdf"));
        QCOMPARE(m.media[0].size, std::optional<qint64>(3000));

        LogCapture log;
        attachments.fileImportFailed(QStringLiteral("Permission denied"));
        QVERIFY(log.contains(QStringLiteral("ui"), QtCriticalMsg, QStringLiteral("fileImporter: Permission denied")));
    }

    // A file dialog left open across the passcode lock: what is picked while
    // the lock is on is dropped, also when the lock comes on while it is
    // read; nothing is sent and the composer keeps its text.
    void pickedUnderTheLock() {
        LiveChatViewModel screen(service.get(), kChat, QStringLiteral("Chat"));
        ConversationAttachments& attachments = *screen.attachments();
        QSignalSpy loaded(&attachments, &ConversationAttachments::photosLoaded);
        bool locked = true;
        // The query reads the local variable by reference, so the test can switch the lock by
        // assigning to it. That is also why the query has to be taken out again before the test
        // returns.
        FileDialogs::setLockedQuery([&locked] { return locked; });
        const QUrl file = QUrl::fromLocalFile(writeFile(env.path(), QStringLiteral("plan.pdf"), QByteArray(2000, 'p')));
        const QUrl photo = QUrl::fromLocalFile(writeFile(env.path(), QStringLiteral("p.png"), png(30, 20)));
        screen.setInputText(QStringLiteral("keep me"));
        attachments.fileImported(file);
        attachments.photosPicked({photo});
        QTest::qWait(100);
        QVERIFY(cached().isEmpty());
        // With the lock already on, the pick is dropped before any reading, so not even the signal
        // comes. In the second part the photos are read first and the signal does come.
        QVERIFY(loaded.isEmpty());
        QVERIFY(!attachments.isEditing());

        // Picked in the moment before the lock, read after it came on. A
        // small file may be read before the pick returns, so the lock's
        // answers are given in order instead of switched in between: each
        // pick is asked when taken (still off) and once read (on).
        int asks = 0;
        // The counter gives the answers in turn: on the first call 0 > 0 is false, so the lock is
        // off; on the second 1 > 0 is true, so it is on.
        FileDialogs::setLockedQuery([&asks] { return asks++ > 0; });
        QVERIFY(!QCoro::waitFor(attachments.sendPickedFile(file)));
        // Exactly two questions per pick. One would mean the lock is no longer checked after
        // reading, and more would shift the answers this part relies on.
        QCOMPARE(asks, 2);
        asks = 0;
        attachments.photosPicked({photo});
        QTRY_COMPARE(loaded.size(), 1);
        QCOMPARE(asks, 2);
        // Back to the switchable query, with locked still true, so the wait below runs under the
        // lock.
        FileDialogs::setLockedQuery([&locked] { return locked; });
        QTest::qWait(100);
        QVERIFY(!attachments.isEditing());
        QVERIFY(cached().isEmpty());
        QCOMPARE(screen.inputText(), QStringLiteral("keep me"));

        // Lifted: the same picks go out.
        locked = false;
        attachments.fileImported(file);
        // The file is waited for before the photo is picked, so the count of 1 can only come from
        // the file.
        QTRY_COMPARE(cached().size(), 1);
        attachments.photosPicked({photo});
        QTRY_VERIFY(attachments.isEditing());
        FileDialogs::setLockedQuery({});
    }

    // ---- voice notes

    void recordingTime_data() {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("shown");
        QTest::newRow("start") << 0.0 << "0:00";
        // 65 seconds are 1 minute and 5 seconds, and the seconds are filled up to two digits:
        // "1:05", not "1:5".
        QTest::newRow("65 s") << 65.0 << "1:05";
    }
    void recordingTime() {
        QFETCH(double, seconds);
        QFETCH(QString, shown);
        QCOMPARE(formatVoiceDuration(seconds), shown);
    }

    // No microphone: the user is told, the cause logged, nothing starts. One: the field loses
    // its focus and the recorder runs; half a second sends nothing; discard
    // sends nothing; the reply bar stays throughout.
    void recordingBar() {
        LiveChatViewModel screen(service.get(), kChat, QStringLiteral("Chat"));
        ConversationAttachments& attachments = *screen.attachments();
        Message target;
        target.id = 3;
        target.chatId = kChat;
        target.senderId = QStringLiteral("peer");
        target.text = QStringLiteral("quoted");
        // Puts the screen into reply mode before any recording. The mode is checked again after
        // the discard and after the voice note, neither of which may end it.
        screen.reply(target);
        QSignalSpy unfocus(&attachments, &ConversationAttachments::unfocusRequested);
        {
            LogCapture log;
            attachments.permission = []() -> QCoro::Task<bool> { co_return false; };
            screen.startRecording();
            // The permission is answered in a coroutine, so the refusal is waited for through its
            // log line before the other effects are checked.
            QTRY_VERIFY(log.contains(QStringLiteral("ui"), QtCriticalMsg, QStringLiteral("Voice: no audio input device")));
            QCOMPARE(screen.infoMessage(), L10n::shared().localized(QStringLiteral("no_microphone")));
            QVERIFY(!attachments.recorder()->isRecording());
            QVERIFY(unfocus.isEmpty());
            screen.dismissInfo();
        }
        // The test tone replaces the microphone from here on, so the rest of the test runs on a
        // machine that has none.
        MediaSettings::setAudioSource(QStringLiteral("audiotestsrc is-live=true wave=sine"));
        attachments.permission = []() -> QCoro::Task<bool> { co_return true; };
        screen.startRecording();
        QTRY_VERIFY(attachments.recorder()->isRecording());
        // One request in total: the refused attempt above did not take the focus away.
        QCOMPARE(unfocus.size(), 1);
        QCOMPARE(attachments.recordingTime(), QStringLiteral("0:00"));
        // These waits are in real time and not on the scaled clock, since the recorder takes in
        // live sound.
        QTest::qWait(500);
        attachments.sendRecording();
        QTRY_VERIFY(!attachments.recorder()->isRecording());
        // Leaves time for a send that should not happen; right after the recorder stops, an empty
        // cache would prove little.
        QTest::qWait(300);
        QVERIFY(cached().isEmpty());

        screen.startRecording();
        QTRY_VERIFY(attachments.recorder()->isRecording());
        // More than twice the length refused above, so the discard is tried on a longer recording
        // and not on another very short one.
        QTest::qWait(1200);
        attachments.discardRecording();
        QVERIFY(!attachments.recorder()->isRecording());
        QTest::qWait(300);
        QVERIFY(cached().isEmpty());
        QCOMPARE(screen.mode(), QStringLiteral("replying"));

        // A voice note: exact bytes and a fractional duration, no reply target.
        const QByteArray audio(12345, 'a');
        // Calls the send step directly with made-up bytes, so size and duration can be compared
        // exactly, which a real recording would not allow.
        QCoro::waitFor(attachments.sendVoice(audio, 2.75));
        QCOMPARE(cached().size(), 1);
        const Message m = cached().first();
        QCOMPARE(m.media[0].size, std::optional<qint64>(12345));
        QCOMPARE(m.media[0].duration, std::optional<double>(2.75));
        QCOMPARE(m.media[0].name, std::optional<QString>(QStringLiteral("voice.m4a")));
        // The screen is in reply mode at this point, so the missing target shows that a voice note
        // does not take it over.
        QVERIFY(!m.replyToMessageId && !m.replyTo);
        QCOMPARE(screen.mode(), QStringLiteral("replying"));
    }

    // No video input on this machine: the attach menu offers no camera.
    void cameraOnlyWithAVideoInput() {
        LiveChatViewModel screen(service.get(), kChat, QStringLiteral("Chat"));
        // Compared with the actual device list, so the test holds on a machine with a camera too.
        QCOMPARE(screen.attachments()->cameraAvailable(), !QMediaDevices::videoInputs().isEmpty());
    }

    // ---- forward sheet rows

    void forwardTitles_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("title");  // "-": none
        QTest::addColumn<QString>("peer");   // "-": none
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("initial");
        // The title "Mine" is ignored: the chat with oneself is named by its type, in the app's
        // language.
        QTest::newRow("saved") << "saved" << "Mine" << "-" << L10n::shared().localized("saved_messages")
                               << L10n::shared().localized("saved_messages").left(1).toUpper();
        QTest::newRow("titled") << "group" << "team" << "-" << "team" << "T";
        // The title is set but empty, which counts as none, so the peer's user name is shown.
        QTest::newRow("peer") << "private" << "" << "zoe" << "zoe" << "Z";
        // Neither a title nor a peer: a general word is shown, and the letter is taken from that
        // word.
        QTest::newRow("nothing") << "private" << "" << "-" << L10n::shared().localized("chat")
                                 << L10n::shared().localized("chat").left(1).toUpper();
    }
    void forwardTitles() {
        QFETCH(QString, type);
        QFETCH(QString, title);
        QFETCH(QString, peer);
        QFETCH(QString, shown);
        QFETCH(QString, initial);
        ChatListItem chat;
        chat.id = QStringLiteral("x");
        chat.type = type;
        if (title != QLatin1String("-"))
            chat.title = title;
        if (peer != QLatin1String("-")) {
            chat.otherUser = OtherUser{};
            chat.otherUser->username = peer;
        }
        // An archived copy that differs only in id and archive date is loaded first. One row with
        // the id "x" shows that it was left out.
        ChatListItem archived = chat;
        archived.id = QStringLiteral("old");
        archived.archivedAt = QStringLiteral("2024-01-01T00:00:00Z");
        ForwardTargetsModel model;
        model.load({archived, chat});
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(model.targets()[0].chatId, QStringLiteral("x"));
        QCOMPARE(model.targets()[0].title, shown);
        QCOMPARE(model.targets()[0].initial, initial);
    }

    // A forward target's letter: the first character of its title that
    // shows, whole, as every avatar takes it.
    void forwardLetters_data() { AvatarLetters::addRows(); }
    void forwardLetters() {
        QFETCH(QString, name);
        QFETCH(QString, letter);
        ChatListItem group;
        group.id = QStringLiteral("g");
        group.type = QStringLiteral("group");
        group.title = name;
        ChatListItem peer;
        peer.id = QStringLiteral("p");
        peer.type = QStringLiteral("private");
        peer.otherUser = OtherUser{};
        // Only the first name is set, so the row's title, and with it the letter, has to come from
        // there.
        peer.otherUser->firstName = name;
        ForwardTargetsModel model;
        model.load({group, peer});
        QCOMPARE(model.rowCount(), 2);
        // The group takes its name from the title and the private chat from the peer's first name,
        // yet both rows must give the same letter. It is read through the model's role, the way a
        // view reads it.
        for (int row = 0; row < 2; ++row)
            QCOMPARE(model.data(model.index(row), ForwardTargetsModel::InitialRole).toString(), letter);
    }
};

QTEST_MAIN(TestAttachments)
#include "tst_attachments.moc"
