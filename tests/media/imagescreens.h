#pragma once
// What the image screen tests share: the live service, the application's
// QML types and an engine, a window built from QML text, and putting
// pictures on the service.
#include <QtTest>

#include <QJsonObject>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <memory>

#include "app/breloapp.h"
#include "app/qmlsetup.h"
#include "chat_service/chatservice.h"
#include "platform/clock.h"
#include "support/qmlscreen.h"
#include "support/testenv.h"
#include "support/testserver.h"

struct ImageScreens {
    TestEnv env;
    TestServer server;
    std::unique_ptr<ChatService> chat;
    std::unique_ptr<BreloApp> app;
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickWindow> window;

    bool start() {
        if (!server.start())
            return false;
        Clock::setScale(0.25);
        chat = std::make_unique<ChatService>(env.path() + QStringLiteral("/chats.sqlite"));
        app = std::make_unique<BreloApp>(chat.get());
        QmlSetup::useApp(*app);
        engine = std::make_unique<QQmlEngine>();
        QmlSetup::prepareEngine(*engine);
        return true;
    }
    void stop() {
        window.reset();
        engine.reset();
    }
    QQuickWindow* show(const QByteArray& body, QSize size = {900, 640}) {
        return QmlScreen::show(*engine, window, body, size, QStringLiteral("ImageScreenTest.qml"));
    }
    QQuickItem* item(const QString& name) const { return QmlScreen::findItem(window.get(), name); }

    // The stored file's address on the media host and its path on the service.
    std::pair<QUrl, QString> put(const QByteArray& bytes, const QString& mime = QStringLiteral("image/png")) {
        const QJsonObject r = server.control("POST", QStringLiteral("put_file"),
                                             {{QStringLiteral("data_b64"), QString::fromLatin1(bytes.toBase64())},
                                              {QStringLiteral("mime_type"), mime}});
        return {QUrl(r.value(QStringLiteral("file_url")).toString()),
                QStringLiteral("/media/") + r.value(QStringLiteral("path")).toString()};
    }
    int requests(const QString& path) { return server.journal("GET", path).size(); }
};

// The centre pixel of an item as the window shows it.
inline QRgb centrePixel(QQuickWindow* window, QQuickItem* item) {
    const QImage frame = window->grabWindow();
    const QPointF c = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    return frame.pixel(int(c.x() * frame.devicePixelRatio()), int(c.y() * frame.devicePixelRatio()));
}
