// A restored start whose settings do not say whether a passcode is set (they
// were reset, or come from a store older than that setting), against a
// keyring that answers each search 3 s late, as one waiting behind its
// unlock prompt does. Until the passcode's item has been read the window
// shows its background and nothing of the account: no tabs, no chat rows,
// no lock. Then the lock comes over the tabs in the same frame (a passcode
// is stored), or the tabs come without one (none is).
#include "journeyfixture.h"

#include <QDateTime>

#include "app/fontsetup.h"
#include "platform/keychain.h"
#include "fakenotifications.h"
#include "support/slowkeyring.h"

namespace {
constexpr int kKeyringDelayMs = 3000;
const QString kPasscodeKey = QStringLiteral("com.brelo.passcode");

double now() { return QDateTime::currentMSecsSinceEpoch() / 1000.0; }
}  // namespace

class TestStartLockScreens : public QObject {
    Q_OBJECT
    Journey j;
    PrivateBus bus;
    std::unique_ptr<SlowKeyring> keyring;
    QHash<QString, QString> tokens;  // the earlier run's token items

    // What one drawn frame showed.
    struct Frame {
        double time = 0;
        bool tabs = false;
        int rows = 0;
        bool keypad = false;
        double lockOpacity = 0;
        QString describe() const {
            return QStringLiteral("tabs %1, %2 rows, keypad %3, lock opacity %4")
                .arg(tabs).arg(rows).arg(keypad).arg(lockOpacity);
        }
    };
    QList<Frame> frames;

    bool launchAndShow() {
        j.window.reset();
        j.engine.reset();
        j.app.reset();
        j.chat.reset();
        frames.clear();
        j.launch();
        return j.showScene({960, 680}, [this](QQuickWindow* window) {
            QObject::connect(window, &QQuickWindow::afterRendering, this, [this] {
                QQuickItem* lock = j.item(QStringLiteral("lockOverlayLayer"));
                frames << Frame{now(), j.shown(QStringLiteral("mainTabView")), int(j.shownChatRows().size()),
                                j.shown(QStringLiteral("lockKeypad")), lock && lock->isVisible() ? lock->opacity() : 0};
            }, Qt::DirectConnection);
        });
    }

private slots:
    void initTestCase() {
        QmlScreen::failOnQmlWarnings();
        QVERIFY(bus.start());
        keyring = std::make_unique<SlowKeyring>(bus.address());
        // The earlier run: signed in, a few chats cached, tokens stored.
        QVERIFY(j.prepareRestoredWithChats(3));
        for (const QString& kind : {QStringLiteral("access"), QStringLiteral("refresh")}) {
            const QString key = QStringLiteral("com.brelo.auth.%1.").arg(kind) + j.me;
            tokens.insert(key, Keychain::load(key).value_or(QString()));
            QVERIFY(!tokens.value(key).isEmpty());
        }
    }
    void init() { QmlScreen::failOnQmlWarnings(); }

    void nothingShowsUntilThePasscodeItemIsRead_data() {
        QTest::addColumn<bool>("stored");  // a passcode's item in the keyring
        QTest::newRow("a passcode") << true;
        QTest::newRow("no passcode") << false;
    }
    void nothingShowsUntilThePasscodeItemIsRead() {
        QFETCH(bool, stored);
        // The settings know nothing of a passcode.
        PasscodeManager::shared().setIsSet(false);
        UserDefaults::standard().remove(QStringLiteral("passcode.set"));
        QHash<QString, QString> items = tokens;
        if (stored)
            items.insert(kPasscodeKey, PasscodeManager::makeRecord(QStringLiteral("2580"), 1000));
        QVERIFY(keyring->start(items, kKeyringDelayMs));
        QVERIFY(launchAndShow());

        QTRY_VERIFY_WITH_TIMEOUT(!frames.isEmpty(), 10000);
        QVERIFY2(!frames.first().tabs && frames.first().rows == 0 && !frames.first().keypad,
                 qPrintable(frames.first().describe()));
        QVERIFY(j.shown(QStringLiteral("restoringIndicator")));

        // The keyring answers; until then every frame showed nothing of the account.
        QTRY_VERIFY_WITH_TIMEOUT(keyring->answered(kPasscodeKey), 20000);
        const double answeredAt = *keyring->answeredAt(kPasscodeKey);
        QVERIFY2(frames.first().time < answeredAt, "the first frame waited for the keyring");
        if (stored) {
            QTRY_VERIFY_WITH_TIMEOUT(j.shown(QStringLiteral("lockKeypad")), 10000);
            QTRY_VERIFY(j.shown(QStringLiteral("mainTabView")));
            QVERIFY(j.app->lockOverlayVisible());
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(j.shownChatRows().size(), 3, 10000);
            QVERIFY(!j.app->lockOverlayVisible());
        }
        j.drawFrame();
        for (const Frame& f : std::as_const(frames)) {
            if (f.time < answeredAt)
                QVERIFY2(!f.tabs && f.rows == 0, qPrintable(f.describe()));
            // The tabs never show through a lock that is still coming in.
            if (stored && f.tabs)
                QVERIFY2(f.keypad && qFuzzyCompare(f.lockOpacity, 1.0), qPrintable(f.describe()));
            if (!stored)
                QVERIFY2(!f.keypad, qPrintable(f.describe()));
        }
        QVERIFY(!j.shown(QStringLiteral("restoringIndicator")));
    }

    void cleanupTestCase() {
        j.window.reset();
        keyring.reset();
    }
};

int main(int argc, char** argv) {
    FontSetup::configure(QFileInfo(QString::fromLocal8Bit(argv[0])).absolutePath() + QStringLiteral("/journey-fonts"),
                         QStringLiteral("en"));
    QGuiApplication app(argc, argv);
    QGuiApplication::setFont(QFont(FontSetup::uiFamily()));
    TestStartLockScreens test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_startlockscreens.moc"
