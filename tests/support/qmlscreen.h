#pragma once
#include <QByteArray>
#include <QImage>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSize>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

// Rendering real screens in tests (offscreen platform, software renderer).
namespace QmlScreen {
// "<build>/screenshots", where screen tests leave their pictures.
QString screenshotDir();
// Replaces `window` with a shown Window whose body is `body` (QML imports of
// the app included); null when the QML does not load or never shows.
// `beforeShown` gets the window made and not yet shown (to watch its first frame).
QQuickWindow* show(QQmlEngine& engine, std::unique_ptr<QQuickWindow>& window, const QByteArray& body, QSize size,
                   const QString& sourceName, const std::function<void(QQuickWindow*)>& beforeShown = {});
// The screen leaves: the window goes, and whatever its items hand over for
// deletion goes with it, so that what they write on leaving is written
// within the test function that showed them.
void close(std::unique_ptr<QQuickWindow>& window);
// An item by object name anywhere under `root`, popups and repeated rows included.
QQuickItem* findItem(QObject* root, const QString& objectName);
// Qt Quick's own file dialog (where the desktop has no native one) as the
// window shows it in its overlay; null while none is shown.
QObject* shownFileDialog(QQuickWindow* window);
// From the first call on, every warning or critical written while a test
// function runs fails it: QML's (binding loops, type errors, null reads),
// the rest of Qt's and GLib's (GObject, GStreamer; see
// LogCapture::forwardGLibMessages), from any thread. The application's own
// log records (Log::ws() … Log::ui(), written at the error level by design)
// and the platform's own lines listed in qmlscreen.cpp, each with its
// reason, pass. A screen or journey test calls it in init()
// and initTestCase().
void failOnQmlWarnings();
// Waits until the item is shown (visible, in a window) and has stayed where
// it is in the window for a few frames' time, a frame drawn included, as a
// user sees it before aiming at it (a list still positioning, a screen or bar
// still sliding in, a layout not yet placed move their items).
bool waitStill(QQuickItem* target, int timeoutMs = 5000);
// The same for an item that turns or scales about its centre for as long as
// it shows (a wiggling edit-mode item): still once its centre and size are.
bool waitCentreStill(QQuickItem* target, int timeoutMs = 5000);
// Where `local` (the item's own coordinates; its centre when not given) is in
// the window once the item is shown and still (waitStill); nothing when it
// never is. Input aimed at an item takes its position from here, never from a
// read made while the item may still move.
std::optional<QPoint> pointWhenStill(QQuickItem* target, std::optional<QPointF> local = {}, int timeoutMs = 5000);
// A click at that point (the item's centre by default) once the item is shown
// and still; false, and nothing sent, when it never is.
bool clickWhenStill(QQuickItem* target, Qt::MouseButton button = Qt::LeftButton,
                    Qt::KeyboardModifiers modifiers = Qt::NoModifier, std::optional<QPointF> local = {},
                    int timeoutMs = 5000);
// Asks the window for a frame and waits until it is drawn (positioners and
// layouts place their items just before); gives up after a few seconds on a
// window that draws nothing.
void drawFrame(QQuickWindow* window);
// How many frames the window swaps while the test waits `ms`, once the
// frames already on their way have been drawn: none while nothing on it
// moves or changes (a turning spinner swaps them without end).
int framesSwapped(QQuickWindow* window, int ms);
// Waits for transitions to settle, then saves the window as <name>.png.
QImage grab(QQuickWindow* window, const QString& name, int settleMs);
}  // namespace QmlScreen
