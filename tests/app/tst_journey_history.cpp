// A long chat in the whole window. A flick that carries the view to the top
// of the loaded messages reads one older page, and the message the user saw
// stays where it was: nothing more comes until the user scrolls again. A drag
// at the top of the loaded messages, where the list cannot move, reads the
// next page too, and flicks in a row, slow or quick, page on to the first
// message. A chat left far up opens again at the same message, at the
// same place (also among rows whose heights come late), and reads at most one
// page for it; a chat of 20,000 messages left after flicks and turns of the
// wheel, at rest or still running out, stands still as its screen slides away
// and opens again at that place, to the pixel. The accent chosen in
// Appearance colours the own bubbles of an open chat, and still does after a
// restart.
#include "journeyfixture.h"

#include <QBuffer>
#include <QRandomGenerator>
#include <QRegularExpression>

#include "app/fontsetup.h"
#include "media/imagecache.h"
#include "support/animationsteps.h"

namespace {
constexpr int kMessages = 400;  // eight pages of the service's 50
constexpr int kLongChat = 2000;  // rows of one to seven lines
constexpr int kMixedChat = 240;  // texts of many lengths, every third with a picture
constexpr int kPagedChat = 700;  // fourteen pages, flicked through to the first message
constexpr int kDeepChat = 20000;  // flicked and wheeled through, left and opened again

// A picture of that size as PNG bytes: noise, which PNG cannot make small,
// so that a slowed download takes its time.
QByteArray picturePng(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator random(width * 7919 + height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, 0xff000000u | random.bounded(0x1000000u));
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

// "Note 123" of a label's text, or 0.
int noteNumber(QString text) {
    text.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("Note (\\d+)\\b")).match(text);
    return m.hasMatch() ? m.captured(1).toInt() : 0;
}
}  // namespace

// A drag downwards over a list, towards older messages: a mouse drag let go
// while moving (the list runs on), one held still a moment before it is let
// go, or a finger's drag.
enum class Gesture { Flick, Drag, Touch };
Q_DECLARE_METATYPE(Gesture)

class TestJourneyHistory : public QObject {
    Q_OBJECT
    Journey j;
    QString bob, chat;
    QString carol, longChat;  // dragged through
    QString dana, mixedChat;  // texts of many lengths and pictures
    QString panorama, landscape;
    QStringList pagedChats;  // flicked through at two paces
    QString deepChat;        // 20,000 messages, left after flicks and the wheel

    QString screenName() const { return QStringLiteral("stackedScreen_chat:") + chat; }
    QQuickItem* screen() { return j.item(screenName()); }
    QQuickItem* list() { return screen() ? Journey::child(screen(), QStringLiteral("messageList")) : nullptr; }

    // Messages stored in a chat of the service, in order: how many it took.
    int seed(const QString& chatId, const QJsonArray& messages) {
        return int(j.server
                       .control("POST", QStringLiteral("chats/messages"),
                                {{QStringLiteral("chat_id"), chatId}, {QStringLiteral("messages"), messages}})
                       .value(QStringLiteral("messages"))
                       .toArray()
                       .size());
    }

    // Older pages the service was asked for.
    int pages() { return pagesOf(chat); }
    int pagesOf(const QString& chatId) {
        int n = 0;
        const QString path = QStringLiteral("/api/chats/") + chatId + QStringLiteral("/messages");
        for (const QJsonValue& e : j.server.journal("GET", path))
            n += e.toObject().value(QStringLiteral("query")).toString().contains(QStringLiteral("before=")) ? 1 : 0;
        return n;
    }

    // The messages drawn inside the list's visible part, top to bottom: the
    // number of each and the top of its bubble in the window.
    struct Shown {
        int note = 0;
        qreal top = 0;
        QQuickItem* bubble = nullptr;
        bool mine = false;
    };
    QList<Shown> shown() { return shownIn(list()); }
    QList<Shown> shownIn(QQuickItem* view) {
        QList<Shown> out;
        if (!view)
            return out;
        const QRectF visible = Journey::sceneRect(view).intersected(QRectF(QPointF(0, 0), j.window->size()));
        QList<QQuickItem*> next{view};
        while (!next.isEmpty()) {
            QQuickItem* it = next.takeFirst();
            if (!it->isVisible())
                continue;
            if (it->objectName() == QLatin1String("messageCell")) {
                QQuickItem* label = Journey::child(it, QStringLiteral("messageLabel"));
                QQuickItem* bubble = Journey::child(it, QStringLiteral("bubble"));
                const int note = label ? noteNumber(label->property("text").toString()) : 0;
                if (bubble && note > 0) {
                    const QRectF r = Journey::sceneRect(bubble);
                    if (visible.contains(r.center()))
                        out << Shown{note, r.top(), bubble, it->property("isMine").toBool()};
                }
                continue;
            }
            next << it->childItems();
        }
        std::sort(out.begin(), out.end(), [](const Shown& a, const Shown& b) { return a.top < b.top; });
        return out;
    }

    bool resting() {
        QQuickItem* view = list();
        return view && !view->property("moving").toBool();
    }

    // The chat, opened from its row, slid in, its list at rest with rows.
    bool openChat() {
        if (!j.shown(screenName())) {
            if (!QTest::qWaitFor([&] { return j.shown(QStringLiteral("chatRow_") + chat); }, 10000))
                return false;
            j.click(QStringLiteral("chatRow_") + chat);
        }
        return QTest::qWaitFor(
            [&] {
                return j.shown(screenName()) && std::abs(screen()->mapToScene({0, 0}).x()) < 0.5 && resting() &&
                       !shown().isEmpty();
            },
            10000);
    }

    // A quick drag downwards over the list, let go while moving: the list
    // flicks on towards older messages.
    void flickTowardsOlder() { dragTowardsOlder(list(), Gesture::Flick); }

    QPointingDevice* touchScreen = nullptr;
    void dragTowardsOlder(QQuickItem* view, Gesture gesture, int distance = 300) {
        const QRectF area = Journey::sceneRect(view);
        const int x = int(area.center().x());
        int y = int(area.top() + 60);
        j.drawFrame();
        if (gesture == Gesture::Touch) {
            if (!touchScreen)
                touchScreen = QTest::createTouchDevice();
            QTest::touchEvent(j.window.get(), touchScreen).press(0, QPoint(x, y));
            for (int step = 0; step < 10; ++step) {
                y += 30;
                QTest::qWait(16);
                QTest::touchEvent(j.window.get(), touchScreen).move(0, QPoint(x, y));
            }
            QTest::qWait(16);
            QTest::touchEvent(j.window.get(), touchScreen).release(0, QPoint(x, y));
            return;
        }
        const bool flick = gesture == Gesture::Flick;
        QTest::mousePress(j.window.get(), Qt::LeftButton, Qt::NoModifier, QPoint(x, y), 20);
        for (int step = 0; step < 10; ++step) {
            y += distance / 10;
            QTest::mouseMove(j.window.get(), QPoint(x, y), flick ? 8 : 25);
        }
        if (!flick)
            QTest::mouseMove(j.window.get(), QPoint(x, y), 200);
        QTest::mouseRelease(j.window.get(), Qt::LeftButton, Qt::NoModifier, QPoint(x, y), flick ? 8 : 20);
    }
    // The spinner of an older page turns.
    static bool loading(QQuickItem* view) {
        QQuickItem* spinner = Journey::child(view, QStringLiteral("pagingSpinner"));
        return spinner && spinner->property("running").toBool();
    }

    static QString screenOf(const QString& chatId) { return QStringLiteral("stackedScreen_chat:") + chatId; }
    // A chat opened from its row, slid in, its list at rest with rows; the list.
    QQuickItem* openList(const QString& chatId) {
        if (!QTest::qWaitFor([&] { return j.shown(QStringLiteral("chatRow_") + chatId); }, 10000))
            return nullptr;
        j.click(QStringLiteral("chatRow_") + chatId);
        QQuickItem* view = nullptr;
        const bool open = QTest::qWaitFor(
            [&] {
                QQuickItem* screen = j.shown(screenOf(chatId)) ? j.item(screenOf(chatId)) : nullptr;
                view = screen ? Journey::child(screen, QStringLiteral("messageList")) : nullptr;
                return view && std::abs(screen->mapToScene({0, 0}).x()) < 0.5 && view->property("count").toInt() > 0 &&
                       !view->property("moving").toBool();
            },
            10000);
        return open && Journey::waitStill(view) ? view : nullptr;
    }
    QQuickItem* reopenList(const QString& chatId) {
        j.key(Qt::Key_Escape);
        if (!QTest::qWaitFor([&] { return !j.shown(screenOf(chatId)); }, 10000))
            return nullptr;
        return openList(chatId);
    }
    // The row across the view's top edge shows a picture, most of which is
    // in view.
    static bool pictureAcrossTheTop(QQuickItem* view) {
        const double top = view->property("contentY").toDouble();
        for (QQuickItem* c : view->property("contentItem").value<QQuickItem*>()->childItems()) {
            if (!c->isVisible() || c->objectName() != QLatin1String("messageCell") || c->y() >= top ||
                c->y() + c->height() <= top)
                continue;
            QQuickItem* photo = Journey::child(c, QStringLiteral("photo"));
            return photo && photo->isVisible() && c->y() + c->height() - top > c->height() / 2;
        }
        return false;
    }
    // Every picture of the rows made has come.
    static bool picturesReady(QQuickItem* view) {
        for (QQuickItem* c : view->property("contentItem").value<QQuickItem*>()->childItems()) {
            QQuickItem* photo = c->isVisible() ? Journey::child(c, QStringLiteral("photo")) : nullptr;
            if (photo && photo->isVisible() && !photo->property("ready").toBool())
                return false;
        }
        return true;
    }
    // The scene again, from the saved settings and cache, as at the next start.
    bool restart() {
        j.window.reset();
        j.engine.reset();
        j.app.reset();
        j.chat.reset();
        j.launch();
        return j.showScene() && QTest::qWaitFor([&] { return j.item(QStringLiteral("mainTabView")); }, 10000);
    }
    // Back to the chats tab from whatever chat is open.
    bool closeChats() {
        for (const QString& id : QStringList{chat, longChat, mixedChat, deepChat} + pagedChats)
            if (j.shown(screenOf(id))) {
                j.key(Qt::Key_Escape);
                if (!QTest::qWaitFor([&] { return !j.shown(screenOf(id)); }, 10000))
                    return false;
            }
        return true;
    }

    // The notes the list shows and the tops of their bubbles, in the list's
    // own coordinates (whatever slides the screen sideways): the bubbles
    // whose middle lies between the list's top and bottom.
    static QHash<int, qreal> topsIn(QQuickItem* view) {
        QHash<int, qreal> out;
        QList<QQuickItem*> next{view};
        while (!next.isEmpty()) {
            QQuickItem* it = next.takeFirst();
            if (!it->isVisible())
                continue;
            if (it->objectName() != QLatin1String("messageCell")) {
                next << it->childItems();
                continue;
            }
            QQuickItem* label = Journey::child(it, QStringLiteral("messageLabel"));
            QQuickItem* bubble = Journey::child(it, QStringLiteral("bubble"));
            const int note = label ? noteNumber(label->property("text").toString()) : 0;
            if (!bubble || note <= 0)
                continue;
            const QRectF r = bubble->mapRectToItem(view, QRectF(0, 0, bubble->width(), bubble->height()));
            if (r.center().y() >= 0 && r.center().y() <= view->height())
                out.insert(note, r.top());
        }
        return out;
    }
    // How far the notes both show stand apart between two readings: the
    // largest difference; -1 when they show none in common.
    static qreal apart(const QHash<int, qreal>& a, const QHash<int, qreal>& b) {
        qreal most = -1;
        for (auto it = a.cbegin(); it != a.cend(); ++it)
            if (b.contains(it.key()))
                most = std::max(most, std::abs(b.value(it.key()) - it.value()));
        return most;
    }
    static QString describe(const QHash<int, qreal>& tops) {
        QList<int> notes = tops.keys();
        std::sort(notes.begin(), notes.end());
        return notes.isEmpty() ? QStringLiteral("nothing")
                               : QStringLiteral("note %1 at %2").arg(notes.first()).arg(tops.value(notes.first()));
    }

private slots:
    void initTestCase() {
        QmlScreen::failOnQmlWarnings();
        QVERIFY(j.prepareRestored());
        bob = j.seedPeer(QStringLiteral("bob.stone"), QStringLiteral("Bob"));
        chat = j.directChat(bob);
        // Every fifth message is the user's own.
        QJsonArray notes;
        for (int i = 1; i <= kMessages; ++i)
            notes.append(QJsonObject{{QStringLiteral("sender_id"), i % 5 == 0 ? j.me : bob},
                                     {QStringLiteral("text"), QStringLiteral("Note %1").arg(i)}});
        QCOMPARE(seed(chat, notes), kMessages);
        // A longer chat, dragged through page by page, its rows of varied heights.
        carol = j.seedPeer(QStringLiteral("carol.reed"), QStringLiteral("Carol"));
        longChat = j.directChat(carol);
        QJsonArray lines;
        for (int i = 1; i <= kLongChat; ++i) {
            QString text = QStringLiteral("Line %1").arg(i);
            for (int extra = (i * 7) % 11; extra > 4; --extra)
                text += QStringLiteral("\nand more");
            lines.append(QJsonObject{{QStringLiteral("sender_id"), i % 3 == 0 ? j.me : carol},
                                     {QStringLiteral("text"), text}});
        }
        QCOMPARE(seed(longChat, lines), kLongChat);
        // A chat of rows of many heights: texts that wrap to one to six lines,
        // and pictures of two shapes, whose height shows once they load.
        dana = j.seedPeer(QStringLiteral("dana.wells"), QStringLiteral("Dana"));
        mixedChat = j.directChat(dana);
        panorama = j.putFile(picturePng(400, 100), QStringLiteral("image/png"));
        landscape = j.putFile(picturePng(450, 200), QStringLiteral("image/png"));
        const QString words = QStringLiteral(" the quick brown fox jumps over the lazy dog again and again");
        QJsonArray mixed;
        for (int i = 1; i <= kMixedChat; ++i) {
            QJsonObject m{{QStringLiteral("sender_id"), i % 4 == 0 ? j.me : dana},
                          {QStringLiteral("text"), QStringLiteral("Note %1").arg(i) + words.repeated((i * 5) % 7)}};
            if (i % 3 == 0)
                m.insert(QStringLiteral("media"),
                         QJsonArray{QJsonObject{{QStringLiteral("url"), i % 2 == 0 ? landscape : panorama},
                                                {QStringLiteral("type"), QStringLiteral("image/png")},
                                                {QStringLiteral("name"), QStringLiteral("picture.png")}}});
            mixed.append(m);
        }
        QCOMPARE(seed(mixedChat, mixed), kMixedChat);
        // Two chats of many pages, one for each pace of flicking.
        for (const QString& name : {QStringLiteral("erin.hale"), QStringLiteral("finn.moss")}) {
            const QString peer = j.seedPeer(name, name.section(QLatin1Char('.'), 0, 0));
            const QString id = j.directChat(peer);
            QJsonArray paged;
            for (int i = 1; i <= kPagedChat; ++i)
                paged.append(QJsonObject{{QStringLiteral("sender_id"), i % 4 == 0 ? j.me : peer},
                                         {QStringLiteral("text"), QStringLiteral("Note %1").arg(i)}});
            QCOMPARE(seed(id, paged), kPagedChat);
            pagedChats << id;
        }
        // A chat of 20,000 messages, one in three of two to six lines.
        const QString gus = j.seedPeer(QStringLiteral("gus.lake"), QStringLiteral("Gus"));
        deepChat = j.directChat(gus);
        QJsonArray deep;
        for (int i = 1; i <= kDeepChat; ++i) {
            QString text = QStringLiteral("Note %1").arg(i);
            for (int extra = i % 3 == 0 ? (i * 7) % 5 + 1 : 0; extra > 0; --extra)
                text += QStringLiteral("\nand more");
            deep.append(QJsonObject{{QStringLiteral("sender_id"), i % 4 == 0 ? j.me : gus},
                                    {QStringLiteral("text"), text}});
        }
        QCOMPARE(seed(deepChat, deep), kDeepChat);
        QVERIFY(j.cacheChatList());
        j.launch();
        QVERIFY(j.showScene());
        QTRY_VERIFY_WITH_TIMEOUT(j.item(QStringLiteral("mainTabView")), 10000);
    }
    void init() { QmlScreen::failOnQmlWarnings(); }

    // Opened, the chat shows its newest page; flicks towards older messages
    // until one reaches the top of what is loaded. That reads one page, and
    // the message at the top then is still where it was (the new rows lie
    // above it); for the next 3 s nothing more is read.
    void flickToTheTopReadsOnePage() {
        QVERIFY(openChat());
        QTRY_VERIFY_WITH_TIMEOUT(!shown().isEmpty() && shown().last().note == kMessages, 10000);
        const int before = pages();
        const int firstLoaded = kMessages - 49;
        for (int flick = 0; flick < 6 && pages() == before; ++flick) {
            flickTowardsOlder();
            QTRY_VERIFY_WITH_TIMEOUT(resting() || pages() > before, 5000);
            QTRY_VERIFY(resting());
        }
        QTRY_COMPARE(pages(), before + 1);
        // The older page is in: above what the view shows.
        QTRY_VERIFY_WITH_TIMEOUT(list()->property("count").toInt() >= 100, 10000);
        QTRY_VERIFY(resting());
        const QList<Shown> after = shown();
        QVERIFY(!after.isEmpty());
        QVERIFY2(after.first().note >= firstLoaded, qPrintable(QString::number(after.first().note)));

        // Waited on: the count must stay at one more page.
        QVERIFY(!QTest::qWaitFor([&] { return pages() > before + 1; }, 3000));
        QCOMPARE(pages(), before + 1);
        // And the view has not moved by itself meanwhile.
        QCOMPARE(shown().first().note, after.first().note);
        QCOMPARE(shown().first().top, after.first().top);
    }

    // Left far up and opened again: the same message at the top, at the same
    // place, and at most one page read for it.
    void reopenShowsTheSameMessage() {
        QVERIFY(openChat());
        QTRY_VERIFY(resting());
        // A little further up than the last test left it, among the rows
        // that page brought.
        j.wheel(Journey::centreOf(list()), 120);
        QTRY_VERIFY(resting());
        Journey::waitStill(shown().first().bubble);
        const QList<Shown> left = shown();
        QVERIFY(!left.isEmpty());
        QVERIFY2(left.first().note < kMessages - 49, qPrintable(QString::number(left.first().note)));

        j.key(Qt::Key_Escape);
        QTRY_VERIFY(!j.shown(screenName()));
        const int before = pages();
        QVERIFY(openChat());
        Journey::waitStill(shown().first().bubble);
        const QList<Shown> back = shown();
        QCOMPARE(back.first().note, left.first().note);
        QVERIFY2(std::abs(back.first().top - left.first().top) <= 1,
                 qPrintable(QStringLiteral("%1 -> %2").arg(left.first().top).arg(back.first().top)));
        QVERIFY(!QTest::qWaitFor([&] { return pages() > before + 1; }, 2000));
        QCOMPARE(shown().first().note, left.first().note);
    }

    // A chat of rows of many heights (texts wrapped to several lines,
    // pictures whose height is known once they load) left scrolled up, with
    // a picture across the top edge: opened again in the next run, while its
    // pictures are still coming, the message at the top of the view stands
    // where it stood, within a pixel, and stays there once they have come.
    void reopenKeepsItsPlaceAmongRowsOfManyHeights() {
        QVERIFY(closeChats());
        // Pictures come slowly, and no cache on the way keeps them.
        for (const QString& url : {panorama, landscape})
            j.server.control("POST", QStringLiteral("media/behaviour"),
                             {{QStringLiteral("path"), QStringLiteral("/media") + QUrl(url).path()},
                              {QStringLiteral("bytes_per_second"), 60000}});
        QQuickItem* view = openList(mixedChat);
        QVERIFY(view);
        // The user drags the list down a few times, up among the pictures,
        // then on a little at a time until a picture stands across the top.
        for (int drag = 0; drag < 20 && (shownIn(view).isEmpty() || shownIn(view).first().note > kMixedChat - 20);
             ++drag) {
            dragTowardsOlder(view, Gesture::Drag);
            QTRY_VERIFY(!view->property("moving").toBool());
        }
        for (int drag = 0; drag < 30 && !pictureAcrossTheTop(view); ++drag) {
            dragTowardsOlder(view, Gesture::Drag, 40);
            QTRY_VERIFY(!view->property("moving").toBool());
        }
        QVERIFY(pictureAcrossTheTop(view));
        QTRY_VERIFY_WITH_TIMEOUT(picturesReady(view), 20000);
        QTRY_VERIFY(!shownIn(view).isEmpty());
        QVERIFY(Journey::waitStill(shownIn(view).first().bubble));
        const Shown left = shownIn(view).first();

        j.key(Qt::Key_Escape);
        QTRY_VERIFY(!j.shown(screenOf(mixedChat)));
        // The next run holds no picture in memory or on disk.
        ImageCache::waitForBackgroundWork();
        ImageCache::shared().clearMemory();
        QVERIFY(QDir(ImageCache::shared().diskDir()).removeRecursively());
        QVERIFY(restart());
        view = openList(mixedChat);
        QVERIFY(view);
        QTRY_VERIFY(!shownIn(view).isEmpty());
        const auto place = [&] {
            const QList<Shown> now = shownIn(view);
            return now.isEmpty() ? QStringLiteral("nothing") : QStringLiteral("note %1 at %2").arg(now.first().note).arg(now.first().top);
        };
        const auto offBy = [&] {
            const QList<Shown> now = shownIn(view);
            return now.isEmpty() || now.first().note != left.note ? 1e9 : std::abs(now.first().top - left.top);
        };
        const QString was = QStringLiteral("note %1 at %2").arg(left.note).arg(left.top);
        QVERIFY2(!picturesReady(view), "the pictures came before the list could be seen");
        QVERIFY2(offBy() <= 1, qPrintable(was + QStringLiteral(", reopened ") + place()));
        // The pictures come and the rows take their heights: it stays.
        QTRY_VERIFY_WITH_TIMEOUT(picturesReady(view), 20000);
        QVERIFY2(!QTest::qWaitFor([&] { return offBy() > 1; }, 1000), qPrintable(was + QStringLiteral(", now ") + place()));
        j.grab(QStringLiteral("journey-history-reopened"));
        j.server.control("POST", QStringLiteral("media/behaviour/clear"), {});
        j.key(Qt::Key_Escape);
        QTRY_VERIFY(!j.shown(screenOf(mixedChat)));
    }

    // A long chat left while its list stood at the top of the rows it had
    // loaded (the older page had failed) opens there again, where the list
    // cannot move further up. A drag there (with the mouse, let go while
    // moving or held still first, or with a finger) asks for the next page at
    // once, as a wheel turn does, and so do the drags after it: never more
    // than one page a gesture, and none while nobody touches the list.
    void dragsAtTheTopKeepPaging_data() {
        QTest::addColumn<Gesture>("gesture");
        QTest::newRow("mouse drag held still") << Gesture::Drag;
        QTest::newRow("mouse drag let go moving") << Gesture::Flick;
        QTest::newRow("finger drag") << Gesture::Touch;
    }
    void dragsAtTheTopKeepPaging() {
        QFETCH(Gesture, gesture);
        QVERIFY(closeChats());
        QQuickItem* view = openList(longChat);
        QVERIFY(view);
        const QString path = QStringLiteral("/api/chats/") + longChat + QStringLiteral("/messages");
        QTRY_VERIFY_WITH_TIMEOUT(j.requests("GET", path) > 0, 10000);
        const int opened = pagesOf(longChat);
        j.server.inject("GET", path, {503});
        for (int flick = 0; flick < 30 && !(pagesOf(longChat) > opened && view->property("atYBeginning").toBool());
             ++flick) {
            dragTowardsOlder(view, Gesture::Flick);
            QTRY_VERIFY_WITH_TIMEOUT(!view->property("moving").toBool() && !loading(view), 10000);
        }
        QCOMPARE(pagesOf(longChat), opened + 1);
        QVERIFY(view->property("atYBeginning").toBool());
        view = reopenList(longChat);
        QVERIFY(view);
        QVERIFY(view->property("atYBeginning").toBool());

        // Pages take a moment, as from a far service.
        const int before = pagesOf(longChat);
        constexpr int wanted = 2;
        j.server.inject("GET", path, QList<int>(wanted + 1, 0), 400);
        for (int g = 0; g < 40 && pagesOf(longChat) < before + wanted; ++g) {
            const bool atTop = view->property("atYBeginning").toBool();
            QVERIFY(g > 0 || atTop);
            const int pagesBefore = pagesOf(longChat);
            dragTowardsOlder(view, gesture);
            QTRY_VERIFY_WITH_TIMEOUT(!view->property("moving").toBool() && !loading(view), 10000);
            const int asked = pagesOf(longChat) - pagesBefore;
            QVERIFY2(asked <= 1, qPrintable(QStringLiteral("gesture %1 asked %2 pages").arg(g).arg(asked)));
            QVERIFY2(!atTop || asked == 1, qPrintable(QStringLiteral("gesture %1 at the top asked none").arg(g)));
        }
        QCOMPARE(pagesOf(longChat), before + wanted);
        // Nobody touches the list: nothing more.
        QVERIFY(!QTest::qWaitFor([&] { return pagesOf(longChat) > before + wanted; }, 3000));
        j.server.clearInjections();
        j.key(Qt::Key_Escape);
        QTRY_VERIFY(!j.shown(screenOf(longChat)));
    }

    // A chat of many pages opened after the restored start, flicked through
    // with the mouse (pressed, 420 px down in 8 steps 8 ms apart, let go),
    // one flick after another at a user's pace or in a quick run, while each
    // older page comes from a far service: it goes in while the user's hand
    // is on the list again. Whenever the view stands at the top of the loaded
    // rows, during a drag or after it, the next page is on its way, so the
    // flicks reach the first message, as the wheel does; no page is asked
    // twice.
    void flicksPageToTheFirstMessage_data() {
        QTest::addColumn<int>("chatIndex");
        QTest::addColumn<int>("gapMs");
        QTest::newRow("0.5 s apart") << 0 << 500;
        QTest::newRow("0.06 s apart") << 1 << 60;
    }
    void flicksPageToTheFirstMessage() {
        QFETCH(int, chatIndex);
        QFETCH(int, gapMs);
        const QString paged = pagedChats.at(chatIndex);
        QVERIFY(closeChats());
        QQuickItem* view = openList(paged);
        QVERIFY(view);
        const auto firstShown = [&] {
            const QList<Shown> now = shownIn(view);
            return !now.isEmpty() && now.first().note == 1;
        };
        // Every older page is answered only when the test lets it go.
        const QString path = QStringLiteral("/api/chats/") + paged + QStringLiteral("/messages");
        j.server.control("POST", QStringLiteral("inject"),
                         {{QStringLiteral("method"), QStringLiteral("GET")},
                          {QStringLiteral("path"), path},
                          {QStringLiteral("statuses"), QJsonArray{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
                          {QStringLiteral("hold"), true}});
        const auto held = [&] {
            return j.server.control("GET", QStringLiteral("inject/held")).value(QStringLiteral("waiting")).toInt();
        };
        int flick = 0;
        QString stuck;
        // The view at the top of the loaded rows with no page on its way.
        const auto check = [&](const char* when) {
            if (stuck.isEmpty() && view->property("atYBeginning").toBool() && !loading(view) && !firstShown())
                stuck = QStringLiteral("flick %1 %2: at the top of the loaded rows, no page asked (%3 asked)")
                            .arg(flick)
                            .arg(QLatin1String(when))
                            .arg(pagesOf(paged));
        };
        const QRectF area = Journey::sceneRect(view);
        const QPoint from(int(area.center().x()), int(area.top() + 40));
        for (; flick < 200 && stuck.isEmpty() && !firstShown(); ++flick) {
            QTest::mousePress(j.window.get(), Qt::LeftButton, Qt::NoModifier, from);
            // The page asked before comes in now, under the user's hand.
            if (held() > 0) {
                j.server.control("POST", QStringLiteral("inject/release"), {});
                QTRY_VERIFY(!loading(view));
            }
            QPoint at = from;
            for (int step = 1; step <= 8; ++step) {
                at.setY(from.y() + 420 * step / 8);
                QTest::mouseMove(j.window.get(), at, 8);
                check("while dragged");
            }
            QTest::mouseRelease(j.window.get(), Qt::LeftButton, Qt::NoModifier, at, 8);
            QElapsedTimer gap;
            gap.start();
            while (gap.elapsed() < gapMs) {
                QTest::qWait(std::min<int>(16, gapMs - int(gap.elapsed()) + 1));
                check("after it");
            }
        }
        j.server.clearInjections();
        j.server.control("POST", QStringLiteral("inject/release"), {});
        QVERIFY2(stuck.isEmpty(), qPrintable(stuck));
        QVERIFY2(firstShown(), qPrintable(QStringLiteral("%1 flicks, %2 pages asked, note %3 at the top")
                                               .arg(flick)
                                               .arg(pagesOf(paged))
                                               .arg(shownIn(view).isEmpty() ? 0 : shownIn(view).first().note)));
        // Each page asked once.
        QStringList asked;
        for (const QJsonValue& e : j.server.journal("GET", path)) {
            const QString query = e.toObject().value(QStringLiteral("query")).toString();
            if (query.contains(QStringLiteral("before=")))
                asked << query;
        }
        QCOMPARE(QSet<QString>(asked.cbegin(), asked.cend()).size(), asked.size());
        j.key(Qt::Key_Escape);
        QTRY_VERIFY(!j.shown(screenOf(paged)));
    }

    // A chat of 20,000 messages, opened at its end: the user flicks older
    // pages in from the service with the mouse (let go moving, or held
    // still first), turns the wheel a few pages up and some steps down, and
    // leaves the chat, after the list has come to rest or while it still
    // runs out (the wheel's steps add up to a run of a second or more that
    // creeps a row or two at its end). The list stands still while the
    // screen slides away, and opened again it shows that place to the
    // pixel, with no page asked for it.
    void reopenAfterFlicksAndWheel_data() {
        QTest::addColumn<int>("flicks");  // drags let go moving; negative: held still first
        QTest::addColumn<int>("wheelUp");
        QTest::addColumn<int>("wheelDown");
        QTest::addColumn<int>("leaveAfterMs");  // after the last input; -1: once the list rests
        QTest::newRow("flicks, left at rest") << 8 << 0 << 0 << -1;
        QTest::newRow("flicks, left while the last runs out") << 8 << 0 << 0 << 150;
        QTest::newRow("flicks, wheel up, 5 steps down, left at rest") << 8 << 15 << 5 << -1;
        QTest::newRow("flicks, wheel up, 5 steps down, left running") << 8 << 15 << 5 << 300;
        QTest::newRow("flicks, wheel up, 9 steps down, left running") << 8 << 15 << 9 << 600;
        QTest::newRow("drags held still, wheel up, 9 steps down, left running") << -20 << 25 << 9 << 300;
    }
    void reopenAfterFlicksAndWheel() {
        QFETCH(int, flicks);
        QFETCH(int, wheelUp);
        QFETCH(int, wheelDown);
        QFETCH(int, leaveAfterMs);
        QVERIFY(closeChats());
        QQuickItem* view = openList(deepChat);
        QVERIFY(view);
        // From the end of the chat, as after a first opening.
        if (j.shown(QStringLiteral("scrollDownButton"))) {
            QVERIFY(j.click(QStringLiteral("scrollDownButton")));
            QTRY_VERIFY(!j.shown(QStringLiteral("scrollDownButton")));
        }
        QTRY_VERIFY(!shownIn(view).isEmpty() && shownIn(view).last().note == kDeepChat);
        QVERIFY(Journey::waitStill(shownIn(view).first().bubble));
        const auto resting = [&] { return !view->property("moving").toBool() && !loading(view); };
        for (int f = 0; f < std::abs(flicks); ++f) {
            dragTowardsOlder(view, flicks > 0 ? Gesture::Flick : Gesture::Drag);
            if (f + 1 < std::abs(flicks) || wheelUp + wheelDown > 0)
                QTRY_VERIFY_WITH_TIMEOUT(resting(), 10000);
        }
        const QPoint centre = Journey::centreOf(view);
        for (int step = 0; step < wheelUp + wheelDown; ++step) {
            if (step == wheelUp)
                QTRY_VERIFY_WITH_TIMEOUT(resting(), 10000);
            j.wheel(centre, step < wheelUp ? 120 : -120);
            QTest::qWait(40);
        }
        if (leaveAfterMs < 0) {
            QTRY_VERIFY_WITH_TIMEOUT(resting(), 10000);
            QVERIFY(Journey::waitStill(shownIn(view).first().bubble));
        } else {
            QTest::qWait(leaveAfterMs);
            QVERIFY2(view->property("moving").toBool(), "the list came to rest before the user left");
        }
        const QHash<int, qreal> before = topsIn(view);
        QVERIFY(!before.isEmpty());
        QVERIFY2(*std::min_element(before.keyBegin(), before.keyEnd()) < kDeepChat - 60, qPrintable(describe(before)));

        // Left: the screen slides away sideways, and the list in it stands
        // still from the first frame of the slide to the last.
        QQuickItem* screen = j.item(screenOf(deepChat));
        QVERIFY(screen);
        const QPointer<QQuickItem> leaving(screen), list(view);
        QList<QHash<int, qreal>> slide;  // what the list shows in each frame of the slide
        const QMetaObject::Connection frames =
            connect(j.window.get(), &QQuickWindow::frameSwapped, this, [&] {
                if (leaving && list && leaving->isVisible() && std::abs(leaving->mapToScene({0, 0}).x()) > 0.5)
                    slide << topsIn(list);
            });
        const int pagesBefore = pagesOf(deepChat);
        {
            // Every step of the slide drawn: on the clock, a busy machine may
            // draw its first frame only once the slide has ended.
            AnimationSteps steps(j.window.get());
            j.key(Qt::Key_Escape);
            QVERIFY(steps.stepUntil([&] { return !j.shown(screenOf(deepChat)); }));
        }
        disconnect(frames);
        QVERIFY(!slide.isEmpty() && !slide.first().isEmpty());
        const QHash<int, qreal> left = slide.first();
        for (const QHash<int, qreal>& frame : slide)
            QVERIFY2(apart(left, frame) == 0, qPrintable(describe(left) + QStringLiteral(" as the slide began, ") +
                                                         describe(frame) + QStringLiteral(" later")));

        view = openList(deepChat);
        QVERIFY(view);
        QTRY_VERIFY(!shownIn(view).isEmpty());
        QVERIFY(Journey::waitStill(shownIn(view).first().bubble));
        const QHash<int, qreal> back = topsIn(view);
        const qreal off = apart(left, back);
        QVERIFY2(off >= 0 && off < 0.5, qPrintable(QStringLiteral("left with %1, reopened with %2 (%3 px off)")
                                                       .arg(describe(left), describe(back))
                                                       .arg(off)));
        QCOMPARE(pagesOf(deepChat), pagesBefore);
        j.key(Qt::Key_Escape);
        QTRY_VERIFY(!j.shown(screenOf(deepChat)));
    }

    // Cyan chosen in Appearance: the own bubbles of the open chat take it at
    // once, and after the scene starts again from what was saved.
    void chosenAccentColoursOwnBubbles() {
        const auto ownBubble = [&]() -> QQuickItem* {
            for (const Shown& s : shown())
                if (s.mine)
                    return s.bubble;
            return nullptr;
        };
        QVERIFY(openChat());
        QTRY_VERIFY(ownBubble());
        const QColor before = ownBubble()->property("color").value<QColor>();

        // Back to the tabs, to Appearance in the settings.
        j.key(Qt::Key_Escape);
        QTRY_VERIFY(!j.shown(screenName()));
        QVERIFY(j.click(QStringLiteral("tab_2")));
        QTRY_VERIFY(j.shown(QStringLiteral("appearanceRow")));
        // Scrolled up from under the floating tab bar.
        for (int turn = 0; turn < 10 && Journey::sceneRect(j.item(QStringLiteral("appearanceRow"))).bottom() >
                                            j.window->height() - 100;
             ++turn) {
            j.wheel(QPoint(j.window->width() / 2, j.window->height() / 3), -120);
            QVERIFY(Journey::waitStill(j.item(QStringLiteral("appearanceRow"))));
        }
        QVERIFY(Journey::waitStill(j.item(QStringLiteral("appearanceRow"))));
        QVERIFY(j.click(QStringLiteral("appearanceRow")));
        QTRY_VERIFY(j.shown(QStringLiteral("appearancePreview")) &&
                    j.item(QStringLiteral("appearancePreview"))->mapToScene({0, 0}).x() < j.window->width() / 2);
        QTRY_VERIFY(j.shown(QStringLiteral("preset_cyan")));
        QVERIFY(Journey::waitStill(j.item(QStringLiteral("preset_cyan"))));
        QVERIFY(j.click(QStringLiteral("preset_cyan")));
        QTRY_VERIFY(j.item(QStringLiteral("previewOutgoing"))->property("color").value<QColor>() != before);
        const QColor chosen = j.item(QStringLiteral("previewOutgoing"))->property("color").value<QColor>();

        j.key(Qt::Key_Escape);
        QTRY_VERIFY(!j.shown(QStringLiteral("appearancePreview")));
        QVERIFY(j.click(QStringLiteral("tab_1")));
        QVERIFY(openChat());
        QTRY_VERIFY(ownBubble());
        QTRY_COMPARE(ownBubble()->property("color").value<QColor>(), chosen);
        j.grab(QStringLiteral("journey-accent-chat"));

        QVERIFY(restart());
        QVERIFY(openChat());
        QTRY_VERIFY(ownBubble());
        QCOMPARE(ownBubble()->property("color").value<QColor>(), chosen);
    }
};

int main(int argc, char** argv) {
    FontSetup::configure(QFileInfo(QString::fromLocal8Bit(argv[0])).absolutePath() + QStringLiteral("/journey-fonts"),
                         QStringLiteral("en"));
    QGuiApplication app(argc, argv);
    QGuiApplication::setFont(QFont(FontSetup::uiFamily()));
    TestJourneyHistory test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_journey_history.moc"
