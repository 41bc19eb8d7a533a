#include "support/qmlscreen.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMutex>
#include <QQmlComponent>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>

#include "brelo_qmlimports.h"
#include "platform/log.h"
#include "support/logcapture.h"

namespace {
// Lines the platform writes on its own that the application cannot mend.
// Each one says why it may show; anything not here fails the test.
struct PlatformLine {
    const char* category;  // exact; "" for any
    const char* pattern;
    const char* reason;
};
const PlatformLine kPlatformLines[] = {
    {"default", "^PulseAudioService: pa_context_connect\\(\\) failed$",
     "Qt Multimedia looks for a sound server for the feedback sounds; tests without one have none"},
    {"default", "^QUnifiedTimer::stopAnimationDriver: driver is not running$",
     "Qt's animation timer (Qt 6.4) stops its own driver while the only animation waiting to start is in a "
     "pause, and the stop it queued when the last other animation ended then finds the driver stopped; "
     "nothing else happens and every animation keeps its course (tst_warningguard makes the line with Qt "
     "alone: a C++ animation ending as a QML one that opens with a pause starts)"},
};

// The application's own log (Log::ws() … Log::ui()) writes its records at
// the error level by design, a failed call or a lost socket among them:
// they are what a test provokes, and LogCapture checks them where it matters.
bool applicationLog(const QMessageLogContext& context) {
    static const QByteArray prefix = (Log::subsystem() + QLatin1Char('.')).toUtf8();
    return context.category && QByteArray(context.category).startsWith(prefix);
}

struct WarningGuard {
    QMutex mutex;
    QtMessageHandler next = nullptr;
};
WarningGuard& warningGuard() {
    static WarningGuard guard;
    return guard;
}

// Called with the guard's lock held (the patterns are shared by every thread).
bool platformLine(const QMessageLogContext& context, const QString& message) {
    static const QList<QRegularExpression> patterns = [] {
        QList<QRegularExpression> out;
        for (const PlatformLine& line : kPlatformLines)
            out << QRegularExpression(QString::fromUtf8(line.pattern));
        return out;
    }();
    const QLatin1String category(context.category ? context.category : "");
    for (qsizetype i = 0; i < patterns.size(); ++i)
        if ((!*kPlatformLines[i].category || category == QLatin1String(kPlatformLines[i].category)) &&
            patterns[i].match(message).hasMatch())
            return true;
    return false;
}

// Runs on the main thread.
void failCurrentTest(const QByteArray& text, const QByteArray& file, int line) {
    if (QTest::currentTestFunction())
        QTest::qFail(text.constData(), file.isEmpty() ? "(log)" : file.constData(), line);
}

void guardMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    WarningGuard& guard = warningGuard();
    bool fails = false;
    if (type == QtWarningMsg || type == QtCriticalMsg) {
        QMutexLocker lock(&guard.mutex);
        fails = !applicationLog(context) && !platformLine(context, message);
    }
    if (guard.next)
        guard.next(type, context, message);
    if (!fails)
        return;
    const QByteArray text = QByteArray(type == QtCriticalMsg ? "A critical was written (" : "A warning was written (") +
                            (context.category ? context.category : "default") + "): " + message.toUtf8();
    const QByteArray file(context.file ? context.file : "");
    const int line = context.line;
    QCoreApplication* app = QCoreApplication::instance();
    if (app && QThread::currentThread() != app->thread())
        QMetaObject::invokeMethod(app, [text, file, line] { failCurrentTest(text, file, line); }, Qt::QueuedConnection);
    else
        failCurrentTest(text, file, line);
}
}  // namespace

namespace QmlScreen {
QString screenshotDir() {
    return QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("../screenshots"));
}

QQuickWindow* show(QQmlEngine& engine, std::unique_ptr<QQuickWindow>& window, const QByteArray& body, QSize size,
                   const QString& sourceName, const std::function<void(QQuickWindow*)>& beforeShown) {
    window.reset();
    QQmlComponent component(&engine);
    const QByteArray qml = QByteArray("import QtQuick\nimport QtQuick.Window\n") + kBreloQmlImports +
                           "Window { color: ThemeManager.background" + (beforeShown ? "" : "; visible: true") + "\n" +
                           body + "\n}";
    component.setData(qml, QUrl(QStringLiteral("qrc:/Brelo/") + sourceName));
    QObject* obj = component.create();
    if (!obj) {
        qWarning() << component.errors();
        return nullptr;
    }
    window.reset(qobject_cast<QQuickWindow*>(obj));
    window->resize(size);
    if (beforeShown)
        beforeShown(window.get());
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get()))
        return nullptr;
    return window.get();
}

void close(std::unique_ptr<QQuickWindow>& window) {
    window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

QQuickItem* findItem(QObject* root, const QString& objectName) {
    if (!root)
        return nullptr;
    QObjectList next = root->children();
    if (auto* it = qobject_cast<QQuickItem*>(root))
        for (QQuickItem* child : it->childItems())
            if (!next.contains(child))
                next << child;
    if (auto* w = qobject_cast<QQuickWindow*>(root))
        next << w->contentItem();
    for (QObject* child : next) {
        auto* asItem = qobject_cast<QQuickItem*>(child);
        if (asItem && child->objectName() == objectName)
            return asItem;
        if (QQuickItem* found = findItem(child, objectName))
            return found;
    }
    return nullptr;
}

QObject* shownFileDialog(QQuickWindow* window) {
    QQuickItem* root = window->contentItem();
    while (root->parentItem())
        root = root->parentItem();
    QList<QQuickItem*> next{root};
    while (!next.isEmpty()) {
        QQuickItem* item = next.takeFirst();
        if (item->isVisible() && item->parent() && item->parent()->inherits("QQuickFileDialogImpl"))
            return item->parent();
        next << item->childItems();
    }
    return nullptr;
}

void failOnQmlWarnings() {
    WarningGuard& guard = warningGuard();
    // Once per process, over the test library's own handler (which prints
    // and honours QTest::ignoreMessage).
    static const bool installed = [&guard] {
        LogCapture::forwardGLibMessages();
        guard.next = qInstallMessageHandler(guardMessages);
        return true;
    }();
    Q_UNUSED(installed);
}


namespace {
QRectF sceneRect(QQuickItem* target) {
    return target->mapRectToScene(QRectF(0, 0, target->width(), target->height()));
}
bool shown(QQuickItem* target) { return target && target->window() && target->isVisible(); }
}  // namespace

void drawFrame(QQuickWindow* window) {
    if (!window)
        return;
    QSignalSpy drawn(window, &QQuickWindow::afterRendering);
    window->update();
    drawn.wait(5000);
}

namespace {
// Waits until the item is shown and what `where` reads of it has not changed
// for 80 ms over several passes of the event loop and across a drawn frame.
bool waitSteady(QQuickItem* target, int timeoutMs, const std::function<QRectF(QQuickItem*)>& where) {
    if (!target)
        return false;
    QPointer<QQuickItem> guard(target);
    QElapsedTimer total;
    total.start();
    const auto remaining = [&] { return std::max(0, timeoutMs - int(total.elapsed())); };
    while (remaining() > 0) {
        if (!QTest::qWaitFor([&] { return shown(guard); }, remaining()))
            return false;
        QRectF last = where(guard);
        QElapsedTimer still;
        still.start();
        // Still for 80 ms and over several passes of the event loop: a process
        // that got no processor for a while saw no animation tick either, so the
        // time alone would call a moving item still.
        int passes = 0;
        const bool settled = QTest::qWaitFor(
            [&] {
                if (!shown(guard))
                    return false;
                const QRectF now = where(guard);
                if (now != last) {
                    last = now;
                    still.restart();
                    passes = 0;
                }
                return ++passes >= 6 && still.elapsed() >= 80;
            },
            remaining());
        if (!settled || !guard)
            return false;
        // What the next frame lays out (a layout or positioner polished only
        // then) may still move it: still after a drawn frame counts.
        drawFrame(guard->window());
        if (shown(guard) && where(guard) == last)
            return true;
    }
    return false;
}
}  // namespace

bool waitStill(QQuickItem* target, int timeoutMs) { return waitSteady(target, timeoutMs, sceneRect); }

bool waitCentreStill(QQuickItem* target, int timeoutMs) {
    return waitSteady(target, timeoutMs, [](QQuickItem* item) {
        return QRectF(item->mapToScene(QPointF(item->width() / 2, item->height() / 2)), item->size());
    });
}

std::optional<QPoint> pointWhenStill(QQuickItem* target, std::optional<QPointF> local, int timeoutMs) {
    if (!waitStill(target, timeoutMs))
        return std::nullopt;
    const QPointF at = local.value_or(QPointF(target->width() / 2, target->height() / 2));
    return target->mapToScene(at).toPoint();
}

bool clickWhenStill(QQuickItem* target, Qt::MouseButton button, Qt::KeyboardModifiers modifiers,
                    std::optional<QPointF> local, int timeoutMs) {
    const std::optional<QPoint> at = pointWhenStill(target, local, timeoutMs);
    if (!at)
        return false;
    QTest::mouseClick(target->window(), button, modifiers, *at);
    return true;
}

int framesSwapped(QQuickWindow* window, int ms) {
    // Counted where the frame is swapped: the render thread, when there is one.
    auto frames = std::make_shared<std::atomic<int>>(0);
    const QMetaObject::Connection counting = QObject::connect(
        window, &QQuickWindow::frameSwapped, window, [frames] { ++*frames; }, Qt::DirectConnection);
    // Frames already on their way (a resize, a picture that just came in)
    // are drawn first: up to a few seconds for a pause of 300 ms.
    QElapsedTimer quiet;
    quiet.start();
    int seen = 0;
    const bool settled = QTest::qWaitFor(
        [&] {
            if (frames->load() != seen) {
                seen = frames->load();
                quiet.restart();
            }
            return quiet.elapsed() >= 300;
        },
        3000);
    Q_UNUSED(settled);  // a window that never pauses is what the count shows
    frames->store(0);
    QTest::qWait(ms);
    QObject::disconnect(counting);
    return frames->load();
}

QImage grab(QQuickWindow* window, const QString& name, int settleMs) {
    QTest::qWait(settleMs);
    // The software renderer repaints only the regions it believes changed, and a
    // grab returns its backing store: a spot it failed to repaint (seen where list
    // rows are handed back to the pool) would keep an older frame's pixels. A new
    // window size makes it repaint everything, so the grab follows two of them.
    const QSize size = window->size();
    window->resize(size + QSize(0, 1));
    QTest::qWaitFor([&] { return window->size() != size; }, 1000);
    window->grabWindow();
    window->resize(size);
    QTest::qWaitFor([&] { return window->size() == size; }, 1000);
    const QImage image = window->grabWindow();
    QDir().mkpath(screenshotDir());
    image.save(QDir(screenshotDir()).filePath(name + QStringLiteral(".png")));
    return image;
}
}  // namespace QmlScreen
