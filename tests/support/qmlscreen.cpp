#include "support/qmlscreen.h"

#include <QCoreApplication>
#include <QDir>
#include <QQmlComponent>
#include <QRegularExpression>
#include <QTest>

#include "brelo_qmlimports.h"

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

void failOnQmlWarnings() {
    QTest::failOnWarning(QRegularExpression(QStringLiteral("\\.qml:\\d+")));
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
