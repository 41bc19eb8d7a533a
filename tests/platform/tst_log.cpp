/*
 * Checks the four loggers (ws, api, store, ui): how their category names are built and shortened
 * again, and what reaches the message stream when they write. The name tests work on the category
 * objects alone. The later tests put a LogCapture on the stack before logging, then ask it for
 * lines by short category, level and text. A capture covers its own scope, so each test sees just
 * the lines it wrote itself.
 */
#include <QtTest>

#include "platform/config.h"
#include "platform/log.h"
#include "support/logcapture.h"

class TestLog : public QObject {
    Q_OBJECT

private slots:
    void subsystemIsTheAppId() {
        QCOMPARE(Log::subsystem(), Config::appId() + QStringLiteral(".app"));
        // Without this an empty id would pass the comparison above, since both sides would shrink
        // to ".app".
        QVERIFY(!Config::appId().isEmpty());
    }

    void categoryNames_data() {
        QTest::addColumn<QString>("shortName");
        QTest::newRow("ws") << QStringLiteral("ws");
        QTest::newRow("api") << QStringLiteral("api");
        QTest::newRow("store") << QStringLiteral("store");
        QTest::newRow("ui") << QStringLiteral("ui");
    }
    void categoryNames() {
        QFETCH(QString, shortName);
        // The chain ends in Log::ui() for any other name, so a new row needs a branch of its own
        // here, or it is compared with the ui logger and fails.
        const Logger& logger = shortName == QLatin1String("ws")    ? Log::ws()
                               : shortName == QLatin1String("api") ? Log::api()
                               : shortName == QLatin1String("store") ? Log::store()
                                                                     : Log::ui();
        const QString full = QString::fromUtf8(logger.category().categoryName());
        QCOMPARE(full, Config::appId() + QStringLiteral(".app.") + shortName);
        // The way back: the app id and ".app." are cut off the front, so the full name ending in
        // ".app.ws" gives "ws" again.
        QCOMPARE(Log::shortCategory(logger.category().categoryName()), shortName);
    }

    void categoriesAreDistinctAndStable() {
        // Addresses are compared, not values: repeated calls must return the same logger and the
        // same category object.
        QCOMPARE(&Log::ws(), &Log::ws());
        QCOMPARE(&Log::ws().category(), &Log::ws().category());
        // A set drops duplicates, so two loggers sharing a category name would leave fewer than
        // four entries.
        const QSet<QString> names{QString::fromUtf8(Log::ws().category().categoryName()),
                                  QString::fromUtf8(Log::api().category().categoryName()),
                                  QString::fromUtf8(Log::store().category().categoryName()),
                                  QString::fromUtf8(Log::ui().category().categoryName())};
        QCOMPARE(names.size(), 4);
    }

    void shortCategoryLeavesOthers() {
        QCOMPARE(Log::shortCategory("default"), QStringLiteral("default"));
        QCOMPARE(Log::shortCategory("qt.network.ssl"), QStringLiteral("qt.network.ssl"));
        // ".apps.ws" begins with the same letters as the app's own ".app" but lacks the dot after
        // it. Matching without that dot would cut this foreign name to "s.ws"; it has to come back
        // whole.
        const QByteArray foreign = (Config::appId() + QStringLiteral(".apps.ws")).toUtf8();
        QCOMPARE(Log::shortCategory(foreign.constData()), QString::fromUtf8(foreign));
    }

    void levels() {
        // The capture must exist before the first line is logged. The checks below fix the mapping
        // of levels: error() arrives as QtCriticalMsg and notice() as QtInfoMsg.
        LogCapture log;
        Log::ws().error(QStringLiteral("WS: unexpected close (%1), reconnecting...").arg(4000));
        Log::api().notice(QStringLiteral("fetchFolders: http 500"));
        Log::store().error(QStringLiteral("store failed"));
        Log::ui().notice(QStringLiteral("Player: done"));
        QVERIFY(log.contains(QStringLiteral("ws"), QtCriticalMsg, QStringLiteral("WS: unexpected close (4000), reconnecting...")));
        QVERIFY(log.contains(QStringLiteral("api"), QtInfoMsg, QStringLiteral("fetchFolders: http 500")));
        QVERIFY(log.contains(QStringLiteral("store"), QtCriticalMsg, QStringLiteral("store failed")));
        QVERIFY(log.contains(QStringLiteral("ui"), QtInfoMsg, QStringLiteral("Player: done")));
        QCOMPARE(log.lines().size(), 4);
        // Category and text match a captured line and only the level differs, which shows that
        // contains() compares the level too.
        QVERIFY(!log.contains(QStringLiteral("api"), QtCriticalMsg, QStringLiteral("fetchFolders: http 500")));
        QCOMPARE(log.linesIn(QStringLiteral("ws")).size(), 1);
        QVERIFY(log.containsPart(QStringLiteral("ws"), QStringLiteral("unexpected close")));
        QVERIFY(!log.containsPart(QStringLiteral("api"), QStringLiteral("unexpected close")));
        QVERIFY(log.anyContains(QStringLiteral("Player")));
        log.clear();
        QVERIFY(log.lines().isEmpty());
    }

    void textIsVerbatim() {
        LogCapture log;
        // "%s", "%1" and "100%" would be altered if the text were used as a format string, and the
        // Cyrillic and the emoji would be lost in a narrow encoding. The line must come out
        // exactly as it went in.
        const QString line = QStringLiteral("Auth: restore failed (transient), keeping session: 100% %s %1 Ждём 🔑");
        Log::ws().error(line);
        QCOMPARE(log.lines().size(), 1);
        QCOMPARE(log.lines().first().text, line);
    }

    void captureEndsWithItsScope() {
        {
            LogCapture log;
            Log::ui().notice(QStringLiteral("inside"));
            QCOMPARE(log.lines().size(), 1);
        }
        LogCapture later;  // a new capture starts empty
        // "inside" went to the earlier capture, which is gone by now; nothing of it may carry
        // over.
        QVERIFY(later.lines().isEmpty());
        Log::ui().notice(QStringLiteral("after"));
        QCOMPARE(later.lines().size(), 1);
        QCOMPARE(later.lines().first().text, QStringLiteral("after"));
    }
};

QTEST_GUILESS_MAIN(TestLog)
#include "tst_log.moc"
