/*
 * Stores a one-pixel PNG on the test server, points a QML Image at the returned media-host
 * address, and uses the server's journal to prove which path the engine's network manager really
 * requested.
 */
#include <QtTest>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>

#include "platform/qmlnetwork.h"
#include "support/sessionfixture.h"
#include "support/testenv.h"
#include "support/testserver.h"

// A picture addressed on the media storage host, shown by a QML image, is
// fetched from the service host's "/media/" path.
class TestQmlMedia : public QObject {
    Q_OBJECT
    TestEnv env;
    TestServer server;

private slots:
    void initTestCase() { QVERIFY(server.start()); }

    void qmlImageLoadsThroughRewrite() {
        // A 1x1 PNG stored on the service.
        const QByteArray png = QByteArray::fromBase64(
            "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==");
        const QJsonObject stored = server.control("POST", QStringLiteral("put_file"),
                                                  {{QStringLiteral("data_b64"), QString::fromLatin1(png.toBase64())},
                                                   {QStringLiteral("mime_type"), QStringLiteral("image/png")}});
        const QString fileUrl = stored.value(QStringLiteral("file_url")).toString();
        // Without this the test could pass on an address that needs no rewriting. The whole reply
        // is printed on failure.
        QVERIFY2(QUrl(fileUrl).host() == server.mediaHost(), qPrintable(QJsonDocument(stored).toJson()));
        // Removes the upload from the journal, so the count of 1 below covers the image alone.
        server.clearJournal();

        QQmlEngine engine;
        QmlNetworkFactory factory;
        // Has to be set before the engine loads anything, since a network manager it has already
        // created would not be replaced.
        engine.setNetworkAccessManagerFactory(&factory);
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nImage { asynchronous: true }", QUrl());
        std::unique_ptr<QObject> image(component.create());
        QVERIFY2(image, qPrintable(component.errorString()));
        image->setProperty("source", QUrl(fileUrl));
        // Loading is asynchronous, so the status is awaited.
        QTRY_COMPARE_WITH_TIMEOUT(image->property("status").toInt(), 1 /* Image.Ready */, 10000);
        QCOMPARE(image->property("sourceSize").toSize(), QSize(1, 1));
        const QJsonArray j = server.journal();
        QCOMPARE(j.size(), 1);
        // A stored path "/x" must arrive as "/media/x".
        QCOMPARE(j[0].toObject()["path"].toString(), QStringLiteral("/media") + QUrl(fileUrl).path());
    }
};

QTEST_MAIN(TestQmlMedia)
#include "tst_qmlmedia.moc"
