/*
 * Checks that chat views cannot fetch anything over the network or from local files. The tests
 * work on two levels: requests made straight to the factory's access manager, and a QML view that
 * tries images, a script request and a message with image markup. A loopback listener counts the
 * connections that get through, and a control test without the factory shows that the same view
 * does connect. Image providers must go on working, so a provided image is part of the view too.
 */
#include "chat/ChatImageProvider.h"
#include "chat/NoNetworkAccessManagerFactory.h"

#include "EncodedImage.h"
#include "QmlObjects.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QQmlEngine>
#include <QQuickTextDocument>
#include <QTcpServer>
#include <QTextBlock>
#include <QTextDocument>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>

#include <memory>

// The probe view imports the chat module, which is found only if its static plugin is referenced
// here.
Q_IMPORT_QML_PLUGIN(Kestrel9_ChatPlugin)
Q_IMPORT_QML_PLUGIN(Kestrel9_ThemePlugin)

namespace {

// A loopback listener that counts the connections made to it.
class Listener
{
public:
    // No port is given, so the system picks a free one and parallel runs do not collide. The
    // lambda keeps a pointer to this object, which must therefore stay where it is; the QTcpServer
    // member already rules out copying.
    Listener()
    {
        server.listen(QHostAddress::LocalHost);
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this] {
            // One signal can stand for several waiting connections, so the queue is emptied each
            // time. The sockets are dropped without an answer, since counting them is enough.
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                ++connections;
                socket->deleteLater();
            }
        });
    }

    QString url(const QString &host, const QString &path) const
    {
        return QStringLiteral("http://%1:%2%3").arg(host).arg(server.serverPort()).arg(path);
    }

    // Counts connections the event loop has not reported yet as well.
    int seen()
    {
        // A timeout of 0 never blocks. Each successful call accepts a connection and emits
        // newConnection, which runs the counting lambda, and the loop ends when nothing is
        // waiting.
        while (server.waitForNewConnection(0)) {
        }
        return connections;
    }

    QTcpServer server;
    int connections = 0;
};

QByteArray smallPng()
{
    return encodedImage(QSize(4, 4), "PNG");
}

// The view starts its requests as soon as it is created. Each address has a path of its own, and
// requestStatus starts at -1 so that a finished request with status 0 can be told from one still
// running.
QString probeView(const Listener &listener)
{
    // The six values go in with a single arg() call, so a percent sign inside one of them would
    // not be taken for a placeholder.
    return QStringLiteral(
               "import QtQuick\n"
               "import Kestrel9.Chat\n"
               "Item {\n"
               "    property alias loopbackStatus: loopback.status\n"
               "    property alias localhostStatus: localhost.status\n"
               "    property alias providedStatus: provided.status\n"
               "    property alias message: message\n"
               "    property int requestStatus: -1\n"
               "    Image { id: loopback; source: \"%1\" }\n"
               "    Image { id: localhost; source: \"%2\" }\n"
               "    Image { id: provided; source: \"image://chat/m1/%3\" }\n"
               "    MarkdownText {\n"
               "        id: message\n"
               "        markdown: '<img src=\"%4\"> ![x](%5)'\n"
               "    }\n"
               "    Component.onCompleted: {\n"
               "        const request = new XMLHttpRequest();\n"
               "        request.onreadystatechange = () => {\n"
               "            if (request.readyState === XMLHttpRequest.DONE)\n"
               "                requestStatus = request.status;\n"
               "        };\n"
               "        request.open(\"GET\", \"%6\");\n"
               "        request.send();\n"
               "    }\n"
               "}\n")
        .arg(listener.url("127.0.0.1", "/a.png"), listener.url("localhost", "/b.png"),
             QString::number(smallPng().size()), listener.url("127.0.0.1", "/c.png"),
             listener.url("127.0.0.1", "/d.png"), listener.url("127.0.0.1", "/e.json"));
}

} // namespace

class TestViewNetwork : public QObject
{
    Q_OBJECT

private slots:
    // The https and ftp rows use the listener's port as well. It speaks neither protocol, but a
    // mere attempt to connect would be counted.
    void managerRefusesEveryRequest_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<QString>("host");
        QTest::newRow("http loopback") << "http" << "127.0.0.1";
        QTest::newRow("http localhost") << "http" << "localhost";
        QTest::newRow("https loopback") << "https" << "127.0.0.1";
        QTest::newRow("ftp loopback") << "ftp" << "127.0.0.1";
    }

    void managerRefusesEveryRequest()
    {
        QFETCH(QString, scheme);
        QFETCH(QString, host);
        Listener listener;
        NoNetworkAccessManagerFactory factory;
        // Created without a parent, so the unique_ptr is the sole owner.
        std::unique_ptr<QNetworkAccessManager> manager(factory.create(nullptr));
        const QUrl url(QStringLiteral("%1://%2:%3/p.png").arg(scheme, host).arg(listener.server.serverPort()));

        for (const auto operation : {QNetworkAccessManager::GetOperation, QNetworkAccessManager::PostOperation}) {
            QNetworkReply *reply = operation == QNetworkAccessManager::GetOperation
                ? manager->get(QNetworkRequest(url))
                : manager->post(QNetworkRequest(url), QByteArray("x"));
            // The spies are attached after the request was made. The reply therefore has to report
            // its failure through the event loop; a signal sent from within get() or post() would
            // be missed and the wait would fail.
            QSignalSpy finished(reply, &QNetworkReply::finished);
            QSignalSpy failed(reply, &QNetworkReply::errorOccurred);
            QVERIFY(finished.wait());
            QCOMPARE(failed.count(), 1);
            QCOMPARE(reply->error(), QNetworkReply::ContentAccessDenied);
            QVERIFY(reply->readAll().isEmpty());
            reply->deleteLater();
        }
        // The error code alone could also be set after a connection was made, so the listener is
        // asked too.
        QCOMPARE(listener.seen(), 0);
    }

    void managerRefusesLocalFilesAndData_data()
    {
        QTest::addColumn<QUrl>("url");
        // This source file exists and can be read, so the refusal cannot be put down to a missing
        // file.
        QTest::newRow("file") << QUrl::fromLocalFile(QFINDTESTDATA("tst_viewnetwork.cpp"));
        // A data URL carries its content within itself and needs no connection, yet it must be
        // refused like the others.
        QTest::newRow("data") << QUrl("data:text/plain,hello");
    }

    void managerRefusesLocalFilesAndData()
    {
        QFETCH(QUrl, url);
        NoNetworkAccessManagerFactory factory;
        std::unique_ptr<QNetworkAccessManager> manager(factory.create(nullptr));
        // Declared after the manager and so destroyed before it, which avoids a double delete of
        // the manager's child.
        std::unique_ptr<QNetworkReply> reply(manager->get(QNetworkRequest(url)));
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        QVERIFY(finished.wait());
        QCOMPARE(reply->error(), QNetworkReply::ContentAccessDenied);
        QVERIFY(reply->readAll().isEmpty());
    }

    // Without the factory the same view does reach the listener: the probe can see a request.
    void probeSeesAnOrdinaryEngineConnect()
    {
        Listener listener;
        QQmlEngine engine;
        const auto view = createFromQml(engine, probeView(listener).toUtf8());
        QVERIFY(view);
        QTRY_VERIFY(listener.seen() > 0);
    }

    void viewsReachNothingButQrcAndImageProviders()
    {
        Listener listener;
        QQmlEngine engine;
        // Must come before the first component is loaded, because the engine takes its network
        // access from the factory once it is in use.
        NoNetworkAccessManagerFactory::install(engine);
        const QByteArray png = smallPng();
        // The engine takes ownership of the provider. The lambda answers with the same PNG
        // whatever id is asked for.
        engine.addImageProvider(ChatImageProvider::providerId(),
                                new ChatImageProvider([png](const QString &) { return std::optional(png); }));

        // MarkdownText itself comes from the module's qrc: files.
        const auto view = createFromQml(engine, probeView(listener).toUtf8());
        QVERIFY(view);
        QTRY_COMPARE(view->property("loopbackStatus").toInt(), 3); // Image.Error
        QTRY_COMPARE(view->property("localhostStatus").toInt(), 3);
        // Moves from -1 to 0: the request has finished, but without any HTTP response.
        QTRY_COMPARE(view->property("requestStatus").toInt(), 0);
        // Shows that the factory does not stand in the way of images served from memory.
        QTRY_COMPARE(view->property("providedStatus").toInt(), 1); // Image.Ready

        // The message's raw HTML and image syntax are shown as text: the document holds no image.
        auto *message = view->property("message").value<QObject *>();
        QVERIFY(message);
        auto *textDocument = message->property("textDocument").value<QQuickTextDocument *>();
        QVERIFY(textDocument);
        const QTextDocument *document = textDocument->textDocument();
        // The text must match the Markdown source character for character, tags and brackets
        // included.
        QCOMPARE(document->toPlainText(), QStringLiteral("<img src=\"%1\"> ![x](%2)")
                                              .arg(listener.url("127.0.0.1", "/c.png"),
                                                   listener.url("127.0.0.1", "/d.png")));
        // In a QTextDocument an image is a fragment with an image format, so walking the fragments
        // of all blocks would find one wherever it stood.
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it)
                QVERIFY(!it.fragment().charFormat().isImageFormat());
        }

        // Asked last, when the images and the script request have reached their final state, so an
        // attempt by any of them would have been made by now.
        QCOMPARE(listener.seen(), 0);
    }
};

QTEST_MAIN(TestViewNetwork)
#include "tst_viewnetwork.moc"
