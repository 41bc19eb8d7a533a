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

// Rendering real screens in tests (offscreen platform, software renderer).
namespace QmlScreen {
// "<build>/screenshots", where screen tests leave their pictures.
QString screenshotDir();
// Replaces `window` with a shown Window whose body is `body` (QML imports of
// the app included); null when the QML does not load or never shows.
// `beforeShown` gets the window made and not yet shown (to watch its first frame).
QQuickWindow* show(QQmlEngine& engine, std::unique_ptr<QQuickWindow>& window, const QByteArray& body, QSize size,
                   const QString& sourceName, const std::function<void(QQuickWindow*)>& beforeShown = {});
// An item by object name anywhere under `root`, popups and repeated rows included.
QQuickItem* findItem(QObject* root, const QString& objectName);
// Any warning of a QML file (binding loops, type errors, null reads) fails the
// current test function; a screen test calls it in init() and initTestCase().
void failOnQmlWarnings();
// Waits for transitions to settle, then saves the window as <name>.png.
QImage grab(QQuickWindow* window, const QString& name, int settleMs);
}  // namespace QmlScreen
