/*
 * Drives a MatrixSessionApi wrapped around a real MatrixSession, with an in-process fake gateway
 * in place of the server. Each test starts from a fresh gateway, adapter and crash recorder, and
 * from a session with neither gateway client nor credentials, so a test sets up the one it needs
 * halfway through and can check both states. Reports travel outward: they are raised on the inner
 * session and observed on the adapter. Calls travel inward: they are made on the adapter and
 * checked in the session's outbox, in the requests the gateway received or in the recorded crash
 * reports.
 */
#include "rooms/MatrixSessionApi.h"

#include "gateway/GatewayClient.h"
#include "gateway/MatrixMedia.h"
#include "session/GatewayConnection.h"
#include "session/MatrixSession.h"
#include "session/Outbox.h"
#include "telemetry/NonFatalReporter.h"

#include "AwaitTask.h"
#include "FakeApplicationActivity.h"
#include "FakeGateway.h"
#include "FakeScreenLockMonitor.h"
#include "RecordingCrashReporting.h"
#include "TestHome.h"

#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

namespace {

const QString token = QStringLiteral("syt_token");
const QByteArray downloadPath = "/_matrix/client/v1/media/download/fake.test/media1";

} // namespace

// The session interface over the real session: its reports pass through unchanged, its calls
// reach the session, and the two room-traffic operations the adapter carries out itself work
// against a fake gateway.
class TestMatrixSessionApi : public QObject
{
    Q_OBJECT

    TestHome home;
    // The session receives the addresses of these two fakes, so they are declared before the
    // adapter and outlive it.
    FakeScreenLockMonitor screen;
    FakeApplicationActivity application{true};
    std::unique_ptr<FakeGateway> gateway;
    std::unique_ptr<MatrixSessionApi> api;
    // Shared with the reporter, so a test can read what was reported through its own handle.
    std::shared_ptr<RecordingCrashReporting> crashReports;

    // The adapter owns the session; the reference is valid from init() until cleanup() resets the
    // adapter.
    MatrixSession &session() { return api->session(); }

    // Connects the client before handing it to the session, so the session does not see one that
    // is still connecting. The gateway must already be listening, because its URL is read here.
    void connectGatewayClient()
    {
        auto client = std::make_shared<GatewayClient>(gateway->url(), token, GatewayClient::Identity::current());
        awaitTask(client->connect());
        session().connection().setGateway(client);
    }

private slots:
    void init()
    {
        gateway = std::make_unique<FakeGateway>();
        // A failure here ends init(), and QtTest then skips the test function instead of running
        // it without an adapter.
        QVERIFY(gateway->listen());
        api = std::make_unique<MatrixSessionApi>(
            std::make_unique<MatrixSession>(MatrixSession::PresenceSources{&screen, &application}));
        crashReports = std::make_shared<RecordingCrashReporting>();
        NonFatalReporter::shared().setClient(crashReports);
    }

    void cleanup()
    {
        // The adapter goes first, while the gateway its session may be connected to still exists.
        // The reporter is shared by the whole process, so its client is taken out as well.
        api.reset();
        gateway.reset();
        NonFatalReporter::shared().setClient(nullptr);
    }

    void reportsPassThrough()
    {
        // A spy counts from its construction on, so all of them exist before the first change.
        QSignalSpy state(api.get(), &SessionApi::connectionStateChange);
        QSignalSpy events(api.get(), &SessionApi::roomEvent);
        QSignalSpy active(api.get(), &SessionApi::activeRoomChange);
        QSignalSpy activeId(api.get(), &SessionApi::activeRoomIdChanged);
        QSignalSpy sent(api.get(), &SessionApi::sentEventId);
        QSignalSpy receipts(api.get(), &SessionApi::readReceipt);
        QSignalSpy frames(api.get(), &SessionApi::syncFrameBoundary);
        QSignalSpy deleted(api.get(), &SessionApi::roomDeleted);
        QSignalSpy rooms(api.get(), &SessionApi::roomsChanged);
        QSignalSpy ready(api.get(), &SessionApi::isWorkspaceReadyChanged);

        // Reports tied to session state are raised through the setters, which also lets the
        // adapter's getters be checked below; the others are emitted directly on the session.
        session().setConnectionState(ConnectionState::connecting());
        DecryptedRoomEvent event;
        event.outer.eventId = QStringLiteral("$e");
        emit session().roomEvent(QStringLiteral("!a"), event, true);
        session().selectRoom(QStringLiteral("!a"));
        emit session().sentEventId(QStringLiteral("!a"), QStringLiteral("M1"), QStringLiteral("$sent"));
        emit session().readReceipt(QStringLiteral("!a"), QStringLiteral("$read"));
        emit session().syncFrameBoundary(true);
        emit session().roomDeleted(QStringLiteral("!gone"));
        session().setRooms({RoomSummary{.id = QStringLiteral("!a"), .name = QStringLiteral("A")}});
        session().setIsWorkspaceReady(true);

        QCOMPARE(state.size(), 1);
        QCOMPARE(state.first().first().value<ConnectionState>(), ConnectionState::connecting());
        QCOMPARE(events.size(), 1);
        QCOMPARE(events.first().at(0).toString(), QStringLiteral("!a"));
        QCOMPARE(events.first().at(1).value<DecryptedRoomEvent>().outer.eventId, std::optional<QString>("$e"));
        QCOMPARE(events.first().at(2).toBool(), true);
        // One selectRoom() call gives one emission of each of the two active-room signals.
        QCOMPARE(active.size(), 1);
        QCOMPARE(activeId.size(), 1);
        QCOMPARE(api->activeRoomId(), std::optional<QString>("!a"));
        QCOMPARE(sent.first(), QVariantList({"!a", "M1", "$sent"}));
        QCOMPARE(receipts.first(), QVariantList({"!a", "$read"}));
        QCOMPARE(frames.first(), QVariantList{true});
        QCOMPARE(deleted.first(), QVariantList{"!gone"});
        QCOMPARE(rooms.size(), 1);
        QCOMPARE(api->rooms().size(), 1);
        QCOMPARE(ready.size(), 1);
        QVERIFY(api->isWorkspaceReady());
    }

    void queuedMessagesReachTheOutbox()
    {
        api->enqueueOutbox(OutboxContent{OutboxContent::Text{QStringLiteral("hello")}}, QStringLiteral("!a"),
                           QStringLiteral("M1"));
        // The second call repeats the local id M1 with another text, and the outbox still holds
        // one item: a local id is queued once.
        api->enqueueOutbox(OutboxContent{OutboxContent::Text{QStringLiteral("again")}}, QStringLiteral("!a"),
                           QStringLiteral("M1"));
        QCOMPARE(session().outbox().items().size(), 1);
        QCOMPARE(session().outbox().items().first().localId, QStringLiteral("M1"));
        QCOMPARE(session().outbox().items().first().roomId, QStringLiteral("!a"));
    }

    void readReceiptGoesToTheRoom()
    {
        // Without a gateway client nothing is sent and nothing reported.
        awaitTask(api->sendReadReceipt(QStringLiteral("!a:fake.test"), QStringLiteral("$e")));
        QVERIFY(crashReports->reports().isEmpty());

        connectGatewayClient();
        QList<FakeGatewayRequest> received;
        // The handler captures this by reference, so changing it later changes the reply without
        // registering a new handler.
        int status = 200;
        gateway->onRequest(QStringLiteral("POST"), QStringLiteral("/_matrix/client/v3/rooms/*"),
                           [&](const FakeGatewayRequest &request) {
                               received.append(request);
                               return FakeGatewayReply::json(status, QJsonObject());
                           });
        // The event id contains a slash and a question mark on purpose. Unescaped, they would
        // start a new path segment and a query; the expected path carries them as %2F and %3F.
        awaitTask(api->sendReadReceipt(QStringLiteral("!a:fake.test"), QStringLiteral("$e/1?x")));
        QCOMPARE(received.size(), 1);
        QCOMPARE(received.first().path,
                 QStringLiteral("/_matrix/client/v3/rooms/%21a%3Afake.test/receipt/m.read.private/%24e%2F1%3Fx"));
        // The body is an empty JSON object, which is different from no body at all.
        QCOMPARE(received.first().body, std::optional<QJsonObject>(QJsonObject()));
        QVERIFY(crashReports->reports().isEmpty());

        // A refusal is reported, not thrown.
        status = 403;
        awaitTask(api->sendReadReceipt(QStringLiteral("!a:fake.test"), QStringLiteral("$e2")));
        // The list was empty after the accepted receipt, so this one report comes from the 403.
        QCOMPARE(crashReports->reports().size(), 1);
        QCOMPARE(crashReports->reports().first().site(), QStringLiteral("MatrixSession.sendReadReceipt"));
    }

    void attachmentsAreDownloadedAndDecrypted()
    {
        // Sizes for AES-256 in counter mode: a 32-byte key and a 16-byte counter block. The key
        // travels as unpadded base64url, 43 characters instead of 44, while the iv uses the
        // standard alphabet with its padding.
        const QByteArray key(32, 'k');
        const QByteArray iv(16, '\0');
        const QByteArray clear("voice note bytes");
        const QJsonObject file{
            {"url", "mxc://fake.test/media1"},
            {"key",
             QJsonObject{
                 {"k",
                  QString::fromLatin1(key.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals))}}},
            {"iv", QString::fromLatin1(iv.toBase64())},
        };
        // Without credentials there is nowhere to download from.
        QCOMPARE(awaitTask(api->downloadAttachment(file)), std::nullopt);

        // No gateway client is set in this test; the credentials supply the server address and the
        // token for the download.
        session().connection().setCredentials(
            {token, FakeGateway::defaultUserId, FakeGateway::defaultDeviceId, gateway->url().toString()});
        gateway->http().setHandler([&](const FakeHttpRequest &request) {
            // Counter mode XORs the data with a key stream, so the same function that decrypts
            // also produces the encrypted bytes to serve.
            if (request.path() == downloadPath)
                return FakeHttpResponse::bytes(200, *MatrixMedia::aesCTR(clear, key, iv));
            // Any other path is a 404, which the last case below relies on.
            return FakeHttpResponse::json(404, "{}");
        });
        QCOMPARE(awaitTask(api->downloadAttachment(file)), std::optional<QByteArray>(clear));

        // Unreadable objects and failed downloads give nothing, and nothing is thrown.
        QCOMPARE(awaitTask(api->downloadAttachment(QJsonObject{{"url", "mxc://fake.test/media1"}})), std::nullopt);
        // The copy keeps the valid key and iv, so the failed download is the sole reason for the
        // empty result.
        QJsonObject missing = file;
        missing.insert("url", "mxc://fake.test/other");
        QCOMPARE(awaitTask(api->downloadAttachment(missing)), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestMatrixSessionApi)
#include "tst_matrixsessionapi.moc"
