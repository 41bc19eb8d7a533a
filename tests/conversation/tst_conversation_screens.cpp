// The conversation screen rendered from the real QML against the live test
// service: a private chat with every kind of bubble and mark, a busy group,
// the reply and edit bars and the message menu. Pictures go to
// <build>/screenshots as conversation-<name>-<lang>.png.
#include <QtTest>

#include <QBuffer>
#include <QPainter>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <memory>
#include <functional>

#include "app/breloapp.h"
#include "app/qmlsetup.h"
#include "chat_service/chatservice.h"
#include "chat_service/chatservicefixture.h"
#include "conversation/chathistorylistcontroller.h"
#include "conversation/conversationqml.h"
#include "conversation/livechatviewmodel.h"
#include "conversation/messagepicture.h"
#include "media/imagecache.h"
#include "media/imagefixtures.h"
#include "platform/bidi.h"
#include "platform/iso8601.h"
#include "platform/clock.h"
#include "platform/l10n.h"
#include "support/qmlscreen.h"
#include "support/sessionfixture.h"
#include "support/testenv.h"
#include "support/testserver.h"

using namespace ChatControls;

namespace {
// A ridge at sunset, as a wide panorama.
QByteArray photoJpeg() {
    QImage image(1600, 180, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, 1600, 180);
    g.setColorAt(0, QColor(255, 170, 90));
    g.setColorAt(0.55, QColor(220, 90, 120));
    g.setColorAt(1, QColor(70, 60, 160));
    p.fillRect(image.rect(), g);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(255, 240, 200));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(1150, 70), 34, 34);
    p.setBrush(QColor(40, 30, 70));
    p.drawPolygon(QPolygonF({QPointF(0, 180), QPointF(260, 60), QPointF(520, 180)}));
    p.drawPolygon(QPolygonF({QPointF(420, 180), QPointF(760, 90), QPointF(1100, 180)}));
    p.drawPolygon(QPolygonF({QPointF(1000, 180), QPointF(1380, 80), QPointF(1600, 150), QPointF(1600, 180)}));
    p.end();
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 85);
    return jpeg;
}
}  // namespace

class TestConversationScreens : public QObject {
    Q_OBJECT
    TestEnv env;
    TestServer server;
    std::unique_ptr<ChatService> chat;
    std::unique_ptr<BreloApp> app;
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickWindow> window;
    QString me, bob, carol, dave, direct, group;
    qint64 ownRead = 0, ownDelivered = 0, linkMessage = 0, photoMessage = 0, failedMessage = 0;

    // A send of this device still in the store: a message on its way, or one
    // that failed (its mark then red).
    qint64 insertOwnUnsent(const QString& clientId, const QString& text, const QList<MediaItem>& media, bool failed) {
        Message m;
        m.id = -2000 + chat->store().messagesOrNil(direct, 100).value_or(QList<Message>()).size();
        m.chatId = direct;
        m.senderId = me;
        if (!text.isEmpty())
            m.text = text;
        m.media = media;
        m.clientId = clientId;
        m.createdAt = Iso8601::now();
        chat->store().insertMessage(m);
        if (failed)
            chat->store().markFailed(clientId, direct);
        return m.id;
    }

    QQuickItem* item(const QString& name) { return QmlScreen::findItem(window.get(), name); }
    LiveChatViewModel* viewModel() {
        QQuickItem* root = item(QStringLiteral("liveChatView"));
        return root ? root->property("viewModel").value<LiveChatViewModel*>() : nullptr;
    }
    void showChat(const QString& chatId, const QString& name) {
        const QByteArray body = "LiveChatView { objectName: \"liveChatView\"; anchors.fill: parent; chatId: \"" +
                                chatId.toUtf8() + "\"; chatName: \"" + name.toUtf8() + "\" }";
        QVERIFY(QmlScreen::show(*engine, window, body, QSize(960, 700), QStringLiteral("ConversationTest.qml")));
        QTRY_VERIFY(viewModel());
        QTRY_VERIFY(!viewModel()->appearanceRunning());
    }
    // The bubble of a message among the list's built rows.
    QQuickItem* bubbleOf(qint64 messageId) {
        QQuickItem* list = item(QStringLiteral("messageList"));
        if (!list)
            return nullptr;
        for (QQuickItem* row : list->property("contentItem").value<QQuickItem*>()->childItems())
            if (row->isVisible() && row->property("messageId").toLongLong() == messageId)
                return QmlScreen::findItem(row, QStringLiteral("bubble"));
        return nullptr;
    }
    QImage grab(const QString& name) {
        return QmlScreen::grab(window.get(), name + QLatin1Char('-') + L10n::shared().language(), 600);
    }
    // A plain picture of one colour on the media host: its address and its path on the service.
    std::pair<QUrl, QString> putPicture(QColor colour) {
        const QByteArray png = ImageFixtures::encode(ImageFixtures::solid(40, 40, colour), "png");
        const QJsonObject r = server.control("POST", QStringLiteral("put_file"),
                                             {{"data_b64", QString::fromLatin1(png.toBase64())}, {"mime_type", "image/png"}});
        return {QUrl(r.value("file_url").toString()), QStringLiteral("/media/") + r.value("path").toString()};
    }
    static bool near(QColor a, QColor b) {
        return std::abs(a.red() - b.red()) < 12 && std::abs(a.green() - b.green()) < 12 && std::abs(a.blue() - b.blue()) < 12;
    }
    // One message cell on its own, object name "cell": a photo message
    // with the given pictures, from a group member with the given avatar
    // (none: an own message).
    static QByteArray photoCell(int messageId, const QList<QUrl>& photos, const QUrl& avatar = {}) {
        QByteArrayList urls;
        for (const QUrl& u : photos)
            urls << "\"" + u.toString().toUtf8() + "\"";
        const bool other = !avatar.isEmpty();
        return "MessageCell { objectName: \"cell\"; width: 600; index: 0; messageId: " + QByteArray::number(messageId) +
               "; clientId: \"\"; isMine: " + (other ? "false" : "true") + "\n"
               " status: \"\"; kind: \"text\"; label: \"\"; plainText: \"\"; time: \"12:00\"; senderName: \"" +
               (other ? "Bob" : "") + "\"\n"
               " senderColor: \"#e08030\"; showAvatar: " + (other ? "true" : "false") + "; avatarLetter: \"" +
               (other ? "B" : "") + "\"; avatarUrl: \"" + avatar.toString().toUtf8() + "\"\n"
               " avatarColor: \"#e08030\"; bubbleColor: \"#303040\"; hasMedia: true; isUploading: false; localImage: \"\"\n"
               " imageUrls: [" + urls.join(", ") + "]; urlCount: " + QByteArray::number(photos.size()) +
               "; mediaWidth: 40; mediaHeight: 40; fileName: \"\"\n"
               " fileSizeText: \"\"; fileIcon: \"\"; fileUploading: false; voiceDuration: 0; voiceUploading: false\n"
               " musicTitle: \"\"; musicDuration: 0; musicUploading: false\n"
               " voiceUrl: \"\"; musicUrl: \"\"; fileUrl: \"\"; rightToLeft: false\n"
               " spokenName: \"\"; spokenDescription: \"\" }";
    }
    QColor centreColour(QQuickItem* it) {
        const QImage frame = window->grabWindow();
        const QPointF c = it->mapToScene(QPointF(it->width() / 2, it->height() / 2)) * frame.devicePixelRatio();
        return frame.pixelColor(c.toPoint());
    }

private slots:
    void initTestCase() {
        QmlScreen::failOnQmlWarnings();
        QVERIFY(server.start());
        Clock::setScale(0.05);
        bob = SessionFixture::signIn(server, QStringLiteral("bob")).value("id").toString();
        carol = server.seedUser({{"email", "carol@example.test"}, {"username", "carol.m"}}).value("id").toString();
        dave = server.seedUser({{"email", "dave@example.test"}, {"first_name", "Dave"}, {"last_name", "Okafor"}})
                   .value("id").toString();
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

        // A private chat with one of everything, short enough that the last
        // screenful holds a reply, a forward with a link, a file, a voice
        // note, a photo and all four marks under the pinned bar.
        direct = idOf(createChat(server, QStringLiteral("private"), {me, bob}));
        const auto post = [&](const QString& sender, const QString& text, const QJsonObject& extra = {}) {
            return postMessage(server, direct, sender, text, false, extra).value("id").toInteger();
        };
        const qint64 q = post(bob, QStringLiteral("Are we still on for Saturday? The forecast looks good."));
        ownRead = post(me, QStringLiteral("Yes! I'll bring the tent and the little stove."), {{"reply_to_message_id", q}});
        linkMessage = post(bob, QStringLiteral("Trail map: https://trails.example.org/ridge-loop"),
                           {{"forwarded_from_name", "Lena Petrova"}});
        post(bob, QString(), {{"media", QJsonArray{QJsonObject{{"url", "https://media.brelo.test/files/packing-list.pdf"},
                                                              {"type", "application/pdf"}, {"name", "packing-list.pdf"},
                                                              {"size", 248000}}}}});
        post(bob, QString(), {{"media", QJsonArray{QJsonObject{{"url", "https://media.brelo.test/files/v1.m4a"},
                                                              {"type", "audio/m4a"}, {"name", "voice.m4a"},
                                                              {"size", 38000}, {"duration", 14.6}}}}});
        ownDelivered = post(me, QStringLiteral("Perfect, see you at 8 ⛺"));
        server.control("POST", QStringLiteral("chats/member"),
                       {{"chat_id", direct}, {"user_id", bob}, {"last_read_id", ownRead},
                        {"last_delivered_id", ownDelivered}});

        // A busy group.
        group = idOf(createChat(server, QStringLiteral("group"), {me, bob, carol, dave}, {{"title", "Ridge hikers"}}));
        const QStringList lines{QStringLiteral("Who has the first-aid kit?"), QStringLiteral("I do, packed it yesterday."),
                                QStringLiteral("Weather check: clear until Sunday noon."),
                                QStringLiteral("Bringing spare headlamps for everyone."),
                                QStringLiteral("Can someone share the gpx file?"), QStringLiteral("On it.")};
        const QStringList senders{bob, carol, dave, carol, bob, dave};
        for (int round = 0; round < 5; ++round)
            for (int i = 0; i < lines.size(); ++i)
                postMessage(server, group, senders[i], lines[i], false);

        chat->connect(QString(), me);
        QTRY_VERIFY(chat->isConnected());
        QCoro::waitFor(chat->fetchChats());
        chat->pinMessage(direct, q, QStringLiteral("all"));
        QTRY_VERIFY([&] {
            const int row = chat->chatsModel()->indexOf(direct);
            return row >= 0 && chat->chats().at(row).pinnedMessageId == q;
        }());

        // A photo still uploading (its bytes shown from memory) and a text that failed.
        chat->localImageData().insert(QStringLiteral("shot-photo"), photoJpeg());
        photoMessage = insertOwnUnsent(QStringLiteral("shot-photo"), QString(),
                        {MediaItem{QStringLiteral("uploading"), std::nullopt, QStringLiteral("image/jpeg"),
                                   QStringLiteral("ridge.jpg"), std::nullopt, 1600.0, 180.0, std::nullopt}},
                        false);
        failedMessage = insertOwnUnsent(QStringLiteral("shot-failed"), QStringLiteral("Will it rain?"), {}, true);
    }
    void cleanupTestCase() {
        window.reset();
        engine.reset();
    }
    // No QML warning at all: the message list lays itself out without going
    // round in circles, and every row binds cleanly.
    void init() { QmlScreen::failOnQmlWarnings(); }

    void privateChat_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("ru") << "ru";
        QTest::newRow("ja") << "ja";
    }
    void privateChat() {
        QFETCH(QString, language);
        L10n::shared().setLanguage(language);
        showChat(direct, QStringLiteral("bob"));
        LiveChatViewModel* vm = viewModel();
        vm->setInputText(QStringLiteral("Also, should I bring"));
        QTRY_VERIFY(item(QStringLiteral("pinnedBar"))->isVisible());
        const int n = vm->list()->count();
        QVERIFY(n >= 8);
        QCOMPARE(vm->list()->row(n - 1).status, MessageRow::Status::Failed);
        QCOMPARE(vm->list()->row(n - 2).status, MessageRow::Status::Sending);
        QCOMPARE(vm->list()->row(n - 3).status, MessageRow::Status::Delivered);
        // Everything from the reply down is on screen, below the pinned bar.
        QQuickItem* list = item(QStringLiteral("messageList"));
        QQuickItem* pinned = item(QStringLiteral("pinnedBar"));
        const double top = pinned->mapToScene(QPointF(0, pinned->height())).y();
        QTRY_VERIFY(bubbleOf(ownRead) && bubbleOf(ownRead)->mapToScene(QPointF(0, 0)).y() >= top - 12);
        QVERIFY(list);
        const QImage shot = grab(QStringLiteral("conversation-private"));
        QVERIFY(!shot.isNull());

        // The photo follows the bubble's rounded corners: what shows just
        // inside its corners is the screen's background, not the picture.
        QQuickItem* photo = bubbleOf(photoMessage);
        QVERIFY(photo);
        QQuickItem* corners = QmlScreen::findItem(photo, QStringLiteral("photoCorners"));
        QVERIFY(corners && corners->isVisible());
        QCOMPARE(corners->property("radius").toDouble(), photo->property("radius").toDouble());
        const QPoint topLeft = photo->mapToScene(QPointF(0, 0)).toPoint();
        const QPoint bottomRight = photo->mapToScene(QPointF(photo->width(), photo->height())).toPoint();
        const QColor background = shot.pixelColor(topLeft + QPoint(-6, 8));
        for (const QPoint& inside : {topLeft + QPoint(1, 1), QPoint(bottomRight.x() - 2, topLeft.y() + 1),
                                     QPoint(topLeft.x() + 1, bottomRight.y() - 2), bottomRight - QPoint(2, 2)})
            QCOMPARE(shot.pixelColor(inside), background);
        QVERIFY(shot.pixelColor(topLeft + QPoint(40, 40)) != background);
        // A bubble of text only has no picture corners to cover.
        QQuickItem* textCorners = QmlScreen::findItem(bubbleOf(ownDelivered), QStringLiteral("photoCorners"));
        QVERIFY(!textCorners || !textCorners->isVisible());
        QCOMPARE(item(QStringLiteral("headerTitle"))->property("text").toString(), Bidi::isolate(QStringLiteral("bob")));
    }

    void groupChat_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("ru") << "ru";
    }
    void groupChat() {
        QFETCH(QString, language);
        L10n::shared().setLanguage(language);
        showChat(group, QStringLiteral("Ridge hikers"));
        LiveChatViewModel* vm = viewModel();
        QTRY_VERIFY(!vm->list()->memberNames().isEmpty());
        // Scrolled up, three messages of others arrive: the badge counts them.
        auto* list = item(QStringLiteral("messageList"));
        QVERIFY(list);
        QTRY_VERIFY(vm->list()->hasScrolledInitially());
        QTest::qWait(300);
        list->setProperty("contentY", list->property("contentY").toDouble() - 400);
        QTRY_VERIFY(vm->list()->scrollDownVisible());
        for (const QString& sender : {bob, carol, dave})
            postMessage(server, group, sender, QStringLiteral("Meeting point moved to the north gate"), true);
        QTRY_COMPARE(vm->list()->unreadWhileScrolled(), 3);
        QTRY_VERIFY(item(QStringLiteral("scrollDownBadge"))->isVisible());
        grab(QStringLiteral("conversation-group"));
    }

    // A cached chat longer than the screen opens on its newest messages: its
    // very first frame shows them, not the oldest rows before a jump.
    void aLongCachedChatOpensOnItsNewestMessages() {
        L10n::shared().setLanguage(QStringLiteral("en"));
        const QString longChat = idOf(createChat(server, QStringLiteral("private"), {me, carol}));
        for (int i = 1; i <= 60; ++i)
            postMessage(server, longChat, carol, QStringLiteral("Line %1 of the long chat").arg(i), false);
        QCoro::waitFor(chat->fetchMessages(longChat, std::nullopt, std::nullopt));
        const QList<Message> cached = chat->store().messagesOrNil(longChat, 100).value_or(QList<Message>());
        QVERIFY(cached.size() >= 40);

        // The messages whose rows the first rendered frame shows.
        QList<qint64> firstFrame;
        bool rendered = false;
        QObject watching;  // ends the watch with this function, whatever its outcome
        const QByteArray body = "LiveChatView { objectName: \"liveChatView\"; anchors.fill: parent; chatId: \"" +
                                longChat.toUtf8() + "\"; chatName: \"carol\" }";
        const auto watchFirstFrame = [&](QQuickWindow* shown) {
            QObject::connect(shown, &QQuickWindow::afterRendering, &watching, [&] {
                if (rendered)
                    return;
                rendered = true;
                QQuickItem* list = item(QStringLiteral("messageList"));
                if (!list)
                    return;
                for (QQuickItem* row : list->property("contentItem").value<QQuickItem*>()->childItems()) {
                    const QRectF at = row->mapRectToItem(list, QRectF(0, 0, row->width(), row->height()));
                    if (row->isVisible() && row->objectName() == QLatin1String("messageCell") && at.bottom() > 0 &&
                        at.top() < list->height())
                        firstFrame << row->property("messageId").toLongLong();
                }
            });
        };
        QVERIFY(QmlScreen::show(*engine, window, body, QSize(960, 700), QStringLiteral("LongChatTest.qml"),
                                watchFirstFrame));
        QTRY_VERIFY(rendered);
        QVERIFY2(firstFrame.contains(cached.last().id), qPrintable(QString::number(firstFrame.size())));
        QVERIFY(!firstFrame.contains(cached.first().id));
        QTRY_VERIFY(!viewModel()->appearanceRunning());
        window.reset();
    }

    // The screen drawn behind the window's content ahead of the first chat
    // takes no input. A right click on what covers it (the tabs, in the app)
    // while it is drawn reaches the cover alone: the hidden screen's bubble
    // under the pointer opens no menu of its own over the window.
    void theScreenDrawnAheadTakesNoClicks() {
        L10n::shared().setLanguage(QStringLiteral("en"));
        QPointF clickedAt;
        QObject watching;  // ends the watch with this function, whatever its outcome
        const QByteArray body =
            "ConversationWarmUp { objectName: \"warmUp\" }\n"
            "Rectangle { objectName: \"cover\"; anchors.fill: parent; color: \"black\"; property int taps: 0\n"
            "    TapHandler { acceptedButtons: Qt.RightButton; onTapped: parent.taps += 1 } }";
        // Clicked on a frame that shows the screen, before it goes again.
        const auto clickWhileDrawn = [&](QQuickWindow* shown) {
            QObject::connect(shown, &QQuickWindow::frameSwapped, &watching, [&clickedAt, shown] {
                QQuickItem* bubble = QmlScreen::findItem(shown, QStringLiteral("bubble"));
                if (!clickedAt.isNull() || !bubble || !bubble->isVisible())
                    return;
                clickedAt = bubble->mapToScene(QPointF(bubble->width() / 2, bubble->height() / 2));
                for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
                    QMouseEvent e(type, clickedAt, clickedAt, shown->mapToGlobal(clickedAt), Qt::RightButton,
                                  type == QEvent::MouseButtonPress ? Qt::RightButton : Qt::NoButton, Qt::NoModifier);
                    QGuiApplication::sendEvent(shown, &e);
                }
            });
        };
        QVERIFY(QmlScreen::show(*engine, window, body, QSize(960, 700), QStringLiteral("WarmUpTest.qml"),
                                clickWhileDrawn));
        QTRY_VERIFY(!clickedAt.isNull());
        QCOMPARE(item(QStringLiteral("cover"))->property("taps").toInt(), 1);
        QQuickItem* menu = item(QStringLiteral("menuPanel"));
        QVERIFY(!menu || !menu->isVisible());
        QTRY_VERIFY(item(QStringLiteral("warmUp"))->property("done").toBool());
        window.reset();
    }

    // Pictures of a row come from the image cache: what memory holds shows in
    // the first frame without a request, and a row handed another message
    // (as the list recycles rows) never shows the earlier message's photo or
    // avatar when that load finishes late.
    void rowPicturesComeFromTheImageCache() {
        L10n::shared().setLanguage(QStringLiteral("en"));
        const auto [cached, cachedPath] = putPicture(QColor(0, 160, 0));
        const auto [slow, slowPath] = putPicture(QColor(200, 0, 0));
        const auto [other, otherPath] = putPicture(QColor(0, 0, 200));
        QVERIFY(!QCoro::waitFor(ImageCache::shared().image(cached)).isNull());
        server.clearJournal();
        QVERIFY(QmlScreen::show(*engine, window, photoCell(1, {cached}, cached), QSize(600, 500),
                                QStringLiteral("MessageCellTest.qml")));
        QQuickItem* cell = item(QStringLiteral("cell"));
        auto* photo = qobject_cast<MessagePicture*>(item(QStringLiteral("photo")));
        auto* avatar = qobject_cast<MessagePicture*>(item(QStringLiteral("avatarPicture")));
        QVERIFY(cell && photo && avatar);
        QVERIFY(photo->ready());
        QVERIFY(avatar->ready());
        QVERIFY(near(centreColour(photo), QColor(0, 160, 0)));
        QVERIFY(near(centreColour(avatar), QColor(0, 160, 0)));
        QCOMPARE(server.journal("GET", cachedPath).size(), 0);

        // The row now shows a message whose photo and avatar are held back:
        // the green ones go at once.
        server.inject("GET", slowPath, {0, 0}, 1500);
        cell->setProperty("messageId", 2);
        cell->setProperty("imageUrls", QVariantList{slow.toString()});
        cell->setProperty("avatarUrl", slow.toString());
        QVERIFY(!photo->ready());
        QVERIFY(!avatar->ready());
        QTRY_COMPARE(server.journal("GET", slowPath).size(), 2);
        // Before they arrive it is handed a third message, by a sender
        // without a picture.
        cell->setProperty("messageId", 3);
        cell->setProperty("imageUrls", QVariantList{other.toString()});
        cell->setProperty("avatarUrl", QString());
        QTRY_VERIFY(photo->ready());
        QVERIFY(near(centreColour(photo), QColor(0, 0, 200)));
        QTRY_VERIFY_WITH_TIMEOUT(!ImageCache::shared().cachedImage(slow).isNull(), 15000);
        QTest::qWait(300);
        QVERIFY(near(centreColour(photo), QColor(0, 0, 200)));
        QVERIFY(!avatar->ready());
        QCOMPARE(photo->source(), other);
    }

    // A row of several photos keeps its spinner until every one of them
    // shows; one photo held back keeps it turning after the others arrived.
    void gridSpinnerWaitsForEveryPhoto() {
        L10n::shared().setLanguage(QStringLiteral("en"));
        // Colours of their own: the store names pictures by their content.
        const auto [first, firstPath] = putPicture(QColor(20, 120, 130));
        const auto [second, secondPath] = putPicture(QColor(130, 20, 120));
        const auto [held, heldPath] = putPicture(QColor(120, 130, 20));
        server.inject("GET", heldPath, {0}, 1500);
        QVERIFY(QmlScreen::show(*engine, window, photoCell(7, {first, second, held}), QSize(600, 700),
                                QStringLiteral("MessageGridTest.qml")));
        QQuickItem* cell = item(QStringLiteral("cell"));
        QVERIFY(cell);
        const auto spinning = [&] {
            auto* loader = QmlScreen::findItem(cell, QStringLiteral("uploadSpinner"));
            return loader && loader->property("active").toBool();
        };
        const std::function<int(QQuickItem*)> readyUnder = [&](QQuickItem* at) {
            int ready = 0;
            auto* picture = qobject_cast<MessagePicture*>(at);
            if (picture && at->objectName() == QLatin1String("photo") && at->isVisible() && picture->ready())
                ++ready;
            for (QQuickItem* child : at->childItems())
                ready += readyUnder(child);
            return ready;
        };
        const auto readyPhotos = [&] { return readyUnder(cell); };
        QTRY_COMPARE(readyPhotos(), 2);
        QVERIFY(spinning());
        QTRY_COMPARE_WITH_TIMEOUT(readyPhotos(), 3, 15000);
        QTRY_VERIFY(!spinning());
    }

    // Photos that cannot be had, side by side in one bubble: one whose file
    // is gone (404) and one on an address that is never fetched. Each shows a
    // still "unavailable" mark, no spinner turns and the window draws no
    // frame while nobody waits; a tap on the one that failed on the network
    // loads it once the file is there, a tap on the other does nothing.
    void unavailablePictures_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QColor>("colour");  // of its own: the store names pictures by their content
        QTest::newRow("en") << "en" << QColor(30, 140, 90);
        QTest::newRow("ru") << "ru" << QColor(30, 140, 91);
    }
    void unavailablePictures() {
        QFETCH(QString, language);
        QFETCH(QColor, colour);
        L10n::shared().setLanguage(language);
        const auto [gone, gonePath] = putPicture(colour);
        server.inject("GET", gonePath, {404});
        const QUrl elsewhere(QStringLiteral("https://pictures.example.org/files/beach.jpg"));
        // Taps on the bubble reach a list (of a chat without messages).
        ChatHistoryListController list(chat.get(), idOf(createChat(server, QStringLiteral("private"), {me, carol})),
                                       me, std::nullopt);
        QVERIFY(QmlScreen::show(*engine, window, photoCell(30, {gone, elsewhere}), QSize(600, 420),
                                QStringLiteral("MessageUnavailableTest.qml")));
        QQuickItem* cell = item(QStringLiteral("cell"));
        QVERIFY(cell);
        cell->setProperty("controller", QVariant::fromValue(&list));
        QList<MessagePicture*> photos;
        const std::function<void(QQuickItem*)> collect = [&](QQuickItem* at) {
            auto* picture = qobject_cast<MessagePicture*>(at);
            if (picture && at->objectName() == QLatin1String("photo") && at->isVisible())
                photos << picture;
            for (QQuickItem* child : at->childItems())
                collect(child);
        };
        collect(cell);
        QCOMPARE(photos.size(), 2);
        MessagePicture* missing = photos[0]->source() == gone ? photos[0] : photos[1];
        MessagePicture* refused = missing == photos[0] ? photos[1] : photos[0];
        QCOMPARE(refused->source(), elsewhere);
        QTRY_VERIFY_WITH_TIMEOUT(missing->unavailable() && refused->unavailable(), 15000);
        QVERIFY(missing->retryable());
        QVERIFY(!refused->retryable());
        QVERIFY(!missing->ready() && !refused->ready());
        QVERIFY(ImageCache::shared().cachedImage(gone).isNull());
        for (MessagePicture* photo : {missing, refused}) {
            QQuickItem* mark = QmlScreen::findItem(photo, QStringLiteral("photoUnavailable"));
            QVERIFY(mark && mark->isVisible());
            QCOMPARE(mark->property("retryable").toBool(), photo == missing);
        }
        auto* spinner = QmlScreen::findItem(cell, QStringLiteral("uploadSpinner"));
        QVERIFY(spinner);
        QVERIFY(!spinner->property("active").toBool());
        grab(QStringLiteral("picture-unavailable"));
        QCOMPARE(QmlScreen::framesSwapped(window.get(), 2000), 0);

        QVERIFY(QmlScreen::clickWhenStill(refused));
        QVERIFY(!refused->loading());
        QVERIFY(refused->unavailable());
        QVERIFY(QmlScreen::clickWhenStill(missing));
        QTRY_VERIFY_WITH_TIMEOUT(missing->ready(), 15000);
        QVERIFY(!missing->unavailable());
        QVERIFY(near(centreColour(missing), colour));
        QCOMPARE(server.journal("GET", gonePath).size(), 2);
        QTRY_VERIFY(!spinner->property("active").toBool());
        QVERIFY(refused->unavailable());
        QmlScreen::close(window);
    }

    void replyEditAndMenu_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("ru") << "ru";
    }
    void replyEditAndMenu() {
        QFETCH(QString, language);
        L10n::shared().setLanguage(language);
        showChat(direct, QStringLiteral("bob"));
        LiveChatViewModel* vm = viewModel();
        const QList<Message>& rows = vm->list()->messages();
        const auto find = [&](qint64 id) { return *std::find_if(rows.begin(), rows.end(), [id](const Message& m) { return m.id == id; }); };

        vm->reply(find(linkMessage));
        vm->setInputText(QStringLiteral("Saved the map, thanks"));
        QTRY_VERIFY(item(QStringLiteral("replyBar"))->isVisible());
        // The list at its end stays there: its last bubble above the taller composer.
        const auto bottomOf = [](QQuickItem* it) { return it->mapToScene(QPointF(0, it->height())).y(); };
        QQuickItem* replyBar = item(QStringLiteral("replyBar"));
        QTRY_VERIFY(bubbleOf(failedMessage) &&
                    bottomOf(bubbleOf(failedMessage)) <= replyBar->mapToScene(QPointF(0, 0)).y() + 1);
        grab(QStringLiteral("conversation-reply"));
        vm->closeReply();
        vm->setInputText(QString());

        vm->edit(find(ownDelivered));
        QTRY_VERIFY(item(QStringLiteral("editBar"))->isVisible());
        grab(QStringLiteral("conversation-edit"));
        vm->closeEdit();

        // The menu of an incoming message, opened with the secondary button
        // once the list has settled back under the composer.
        QQuickItem* bubble = bubbleOf(linkMessage);
        QVERIFY(bubble);
        const std::optional<QPoint> at =
            QmlScreen::pointWhenStill(bubble, QPointF(bubble->width() * 0.6, bubble->height() / 2));
        QVERIFY(at);
        QVERIFY(window->contentItem()->contains(*at));
        // The menu is built on its first use.
        QTest::mouseClick(window.get(), Qt::RightButton, Qt::NoModifier, *at);
        QTRY_VERIFY(window->findChild<QObject*>(QStringLiteral("messageMenu")));
        QObject* menu = window->findChild<QObject*>(QStringLiteral("messageMenu"));
        QTRY_VERIFY(menu->property("opened").toBool());
        QVERIFY(menu->property("entries").toList().size() >= 3);
        grab(QStringLiteral("conversation-menu"));
        QTest::keyClick(window.get(), Qt::Key_Escape);
        QTRY_VERIFY(!menu->property("visible").toBool());
    }
};

QTEST_MAIN(TestConversationScreens)
#include "tst_conversation_screens.moc"
