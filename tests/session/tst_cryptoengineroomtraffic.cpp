#include "protocol/GatewaySync.h"
#include "telemetry/NonFatalReporter.h"
#include "gateway/GatewayClient.h"
#include "session/CryptoEngine.h"
#include "session/EngineMachine.h"

#include "AwaitTask.h"
#include "FakeGateway.h"
#include "FakeKeyServer.h"
#include "LogCapture.h"
#include "RecordingCrashReporting.h"
#include "TestHome.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QtTest>

#include <chrono>
#include <memory>

namespace {

const QString room = QStringLiteral("!r:s");
const QString alice = QStringLiteral("@a:s");
const QString bob = QStringLiteral("@b:s");
const QString carol = QStringLiteral("@c:s");
const QString sendPrefix = QStringLiteral("/_matrix/client/v3/rooms/%21r%3As/send/m.room.encrypted/");

QJsonObject text(const QString &body)
{
    return {{"msgtype", "m.text"}, {"body", body}};
}

QJsonObject objectOf(const QString &json)
{
    return QJsonDocument::fromJson(json.toUtf8()).object();
}

// One signed-in device: its own fake gateway (served by the shared key server), a connected
// gateway client and a real engine on a store of its own.
struct Peer {
    QString userId;
    QString deviceId;
    std::unique_ptr<FakeGateway> gateway;
    std::shared_ptr<GatewayClient> client;
    std::shared_ptr<CryptoEngine> engine;

    // "METHOD path" of every request the engine sent so far.
    QStringList requests() const
    {
        QStringList lines;
        for (const FakeGatewayRequest &request : gateway->requests())
            lines.append(request.method + QLatin1Char(' ') + request.path);
        return lines;
    }
};

} // namespace

// Two (or three) real engines, each on its own fake gateway connection, meeting through the fake
// key server: keys, to-device messages and room events travel as they would through a homeserver.
class TestCryptoEngineRoomTraffic : public QObject
{
    Q_OBJECT

    TestHome home;
    std::shared_ptr<RecordingCrashReporting> crashReports;
    std::chrono::system_clock::time_point reporterNow;
    std::unique_ptr<FakeKeyServer> server;
    std::unique_ptr<LogCapture> log;
    QList<std::shared_ptr<Peer>> peers;
    int storeSerial = 0;

    std::shared_ptr<Peer> open(const QString &userId, const QString &deviceId)
    {
        auto peer = std::make_shared<Peer>();
        peer->userId = userId;
        peer->deviceId = deviceId;
        peer->gateway = std::make_unique<FakeGateway>();
        if (!peer->gateway->listen())
            return nullptr;
        server->attach(*peer->gateway, userId, deviceId);
        peer->client = std::make_shared<GatewayClient>(peer->gateway->url(), QStringLiteral("tok-") + deviceId,
                                                       GatewayClient::Identity{"com.example.kestrel", "1.0", "macos", "dev"});
        if (!awaitOutcome(peer->client->connect()).succeeded())
            return nullptr;
        const QString store = home.path() + QStringLiteral("/stores/%1-%2").arg(deviceId).arg(++storeSerial);
        peer->engine = std::make_shared<CryptoEngine>(userId, deviceId, store, QByteArray(EngineMachine::storeKeyLength, 'k'),
                                                      peer->client);
        peers.append(peer);
        return peer;
    }

    // Delivers the device's next sync frame to its engine, as the session's frame intake does.
    GatewaySync sync(Peer &peer)
    {
        const GatewaySync frame = GatewaySync::parseGatewaySync(server->nextSyncFrame(peer.userId, peer.deviceId));
        awaitTask(peer.engine->receiveSyncChanges(frame), 60000);
        return frame;
    }

    // Both publish their keys, learn of the room's members and fetch their devices.
    void meet(Peer &first, Peer &second, const QStringList &members)
    {
        for (Peer *peer : {&first, &second}) {
            awaitTask(peer->engine->pump(), 60000);
        }
        for (Peer *peer : {&first, &second}) {
            awaitTask(peer->engine->markRoomEncrypted(room));
            awaitTask(peer->engine->updateTrackedUsers(members));
            awaitTask(peer->engine->pump(), 60000);
        }
    }

    // The raw JSON of the room's events in a frame.
    static QStringList roomEvents(const GatewaySync &frame)
    {
        QStringList events;
        for (const SyncRoom &syncRoom : frame.rooms) {
            if (syncRoom.id == room) {
                for (const SyncEvent &event : syncRoom.timeline)
                    events.append(event.rawJSON);
            }
        }
        return events;
    }

    static std::optional<QString> send(Peer &from, const QStringList &recipients, const QJsonObject &content,
                                       const QJsonObject &unencrypted = {},
                                       const std::optional<QString> &transactionId = std::nullopt)
    {
        return awaitTask(from.engine->encryptAndSend(room, recipients, QStringLiteral("m.room.message"), content,
                                                     unencrypted, transactionId),
                         60000);
    }

private slots:
    void initTestCase()
    {
        using namespace std::chrono_literals;
        crashReports = std::make_shared<RecordingCrashReporting>();
        NonFatalReporter::shared().setClient(crashReports);
        NonFatalReporter::shared().setClock([this] { return reporterNow += 2h; });
    }

    void init()
    {
        qunsetenv("KESTREL9_VERBOSE");
        crashReports->clear();
        server = std::make_unique<FakeKeyServer>();
        server->setRoomMembers(room, {alice, bob, carol});
        log = std::make_unique<LogCapture>();
    }

    void cleanup()
    {
        log.reset();
        for (const auto &peer : std::as_const(peers))
            peer->client->closeGateway();
        peers.clear();
        server.reset();
    }

    void aMessageTravelsBothWays()
    {
        const auto a = open(alice, "ADEV");
        const auto b = open(bob, "BDEV");
        QVERIFY(a && b);
        meet(*a, *b, {alice, bob});

        const std::optional<QString> eventId = send(*a, {bob}, text("hi"), {}, QStringLiteral("T1"));
        QVERIFY(a->requests().contains(QStringLiteral("PUT ") + sendPrefix + QStringLiteral("T1")));
        QCOMPARE(server->timeline(room).size(), 1);
        QCOMPARE(eventId.value_or(QString()), server->timeline(room).first().value("event_id").toString());

        // The room key reaches B in its next sync; the event in that frame then decrypts.
        const GatewaySync atB = sync(*b);
        QCOMPARE(atB.toDevice.count, 1);
        QVERIFY(log->contains(QStringLiteral("🔑 receiveSyncChanges decrypted 1 to-device event(s):")));
        QCOMPARE(log->startingWith(QStringLiteral("🔑 ✅ decrypted type=m.room_key sender=@a:s")).size(), 1);
        QCOMPARE(roomEvents(atB).size(), 1);
        const QJsonObject clear = objectOf(awaitTask(b->engine->decrypt(roomEvents(atB).first(), room)));
        QCOMPARE(clear.value("type").toString(), QStringLiteral("m.room.message"));
        QCOMPARE(clear.value("content").toObject(), text("hi"));

        // And back.
        sync(*a);
        send(*b, {alice}, text("hi yourself"), {}, QStringLiteral("T2"));
        const GatewaySync atA = sync(*a);
        QCOMPARE(roomEvents(atA).size(), 1);
        const QJsonObject reply = objectOf(awaitTask(a->engine->decrypt(roomEvents(atA).first(), room)));
        QCOMPARE(reply.value("type").toString(), QStringLiteral("m.room.message"));
        QCOMPARE(reply.value("content").toObject(), text("hi yourself"));
        QVERIFY(crashReports->reports().isEmpty());
    }

    void theEncryptedEventCarriesItsFieldsAndAFreshTransactionId()
    {
        const auto a = open(alice, "ADEV");
        const auto b = open(bob, "BDEV");
        QVERIFY(a && b);
        meet(*a, *b, {alice, bob});

        send(*a, {bob}, text("hi"), QJsonObject{{"kestrel9.push", false}});
        const FakeGatewayRequest put = a->gateway->requests().last();
        QCOMPARE(put.method, QStringLiteral("PUT"));
        static const QRegularExpression upperUuid(
            QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
        QVERIFY(put.path.startsWith(sendPrefix));
        QVERIFY2(upperUuid.match(put.path.mid(sendPrefix.size())).hasMatch(), qPrintable(put.path));

        // The flag sits beside the ciphertext, readable by the server, and not inside it.
        const QJsonObject body = put.body.value_or(QJsonObject());
        QCOMPARE(body.value("kestrel9.push"), QJsonValue(false));
        QCOMPARE(body.value("algorithm").toString(), QStringLiteral("m.megolm.v1.aes-sha2"));
        QVERIFY(body.value("ciphertext").isString());
        sync(*b);
        const QString event = QJsonDocument(server->timeline(room).last()).toJson(QJsonDocument::Compact);
        const QJsonObject clear = objectOf(awaitTask(b->engine->decrypt(event, room)));
        QCOMPARE(clear.value("content").toObject(), text("hi"));

        // A server that answers without an event id: the send still succeeds, with none.
        const QString anyRoom = QStringLiteral("/_matrix/client/v3/rooms/*");
        a->gateway->onRequest("PUT", anyRoom, [](const FakeGatewayRequest &) { return FakeGatewayReply::json(200, QJsonObject()); });
        QVERIFY(!send(*a, {bob}, text("again")));
        QVERIFY(log->contains(QStringLiteral("🔐 sent encrypted to !r:s → event_id=nil")));
    }

    void aSecondSendOnlyPutsTheEvent()
    {
        const auto a = open(alice, "ADEV");
        const auto b = open(bob, "BDEV");
        QVERIFY(a && b);
        meet(*a, *b, {alice, bob});
        send(*a, {bob}, text("first"));
        QVERIFY(log->startingWith(QStringLiteral("🔐 shareRoomKey → 1 to-device request(s)")).size() == 1);

        const qsizetype before = a->requests().size();
        send(*a, {bob}, text("second"), {}, QStringLiteral("T2"));
        QCOMPARE(a->requests().mid(before), QStringList{QStringLiteral("PUT ") + sendPrefix + QStringLiteral("T2")});
        QVERIFY(log->contains(QStringLiteral("🔐 shareRoomKey → 0 to-device request(s) — key already shared to all KNOWN "
                                             "devices for @b:s (stale-device suspect if a peer can't decrypt)")));

        sync(*b);
        const QString second = QJsonDocument(server->timeline(room).last()).toJson(QJsonDocument::Compact);
        QCOMPARE(objectOf(awaitTask(b->engine->decrypt(second, room))).value("content").toObject(), text("second"));
    }

    void anEventWithoutItsKeyAsksTheOwnDevicesForIt()
    {
        const auto a = open(alice, "ADEV");
        const auto b = open(bob, "BDEV");
        QVERIFY(a && b);
        meet(*a, *b, {alice, bob});
        send(*a, {bob}, text("hi"));
        const QJsonObject event = server->timeline(room).first();
        const QString eventJson = QJsonDocument(event).toJson(QJsonDocument::Compact);

        // B has not synced: the session is unknown to it.
        const auto failed = awaitOutcome(b->engine->decrypt(eventJson, room));
        QVERIFY(failed.error);
        QCOMPARE(failed.error->kind(), AppError::Kind::Crypto);
        QVERIFY2(failed.error->userMessage().startsWith(QStringLiteral("Encryption error: decrypt: ")),
                 qPrintable(failed.error->userMessage()));
        QVERIFY(crashReports->reports().isEmpty());

        const qsizetype before = b->gateway->requests().size();
        awaitTask(b->engine->requestRoomKey(eventJson, room));
        const QList<FakeGatewayRequest> sent = b->gateway->requests().mid(before);
        QVERIFY(!sent.isEmpty() && sent.size() <= 2);
        QStringList actions;
        for (const FakeGatewayRequest &request : sent) {
            QVERIFY2(request.path.startsWith(QStringLiteral("/_matrix/client/v3/sendToDevice/m.room_key_request/")),
                     qPrintable(request.path));
            const QJsonObject messages = request.body.value_or(QJsonObject()).value("messages").toObject();
            QCOMPARE(messages.keys(), QStringList{bob});
            const QJsonObject devices = messages.value(bob).toObject();
            QCOMPARE(devices.size(), 1);
            actions.append(devices.begin().value().toObject().value("action").toString());
        }
        // A cancellation of the engine's own earlier request, if any, goes first.
        QCOMPARE(actions.last(), QStringLiteral("request"));
        if (actions.size() == 2)
            QCOMPARE(actions.first(), QStringLiteral("request_cancellation"));
        const QString session = event.value("content").toObject().value("session_id").toString();
        QCOMPARE(log->startingWith(QStringLiteral("🔐 requested room key room=!r:s session=") + session + ' ').size(), 1);

        // Once the key has arrived the same event decrypts.
        sync(*b);
        QCOMPARE(objectOf(awaitTask(b->engine->decrypt(eventJson, room))).value("content").toObject(), text("hi"));
    }

    void membersAreReachableWhenEachHasADevice()
    {
        const auto a = open(alice, "ADEV");
        const auto b = open(bob, "BDEV");
        const auto c = open(carol, "CDEV");
        QVERIFY(a && b && c);
        // Carol has not published any device yet.
        meet(*a, *b, {alice, bob, carol});

        QCOMPARE(awaitTask(a->engine->hasReachableMembers({alice}, alice)), false);
        QCOMPARE(awaitTask(a->engine->hasReachableMembers({alice, bob}, alice)), true);
        log->clear();
        QCOMPARE(awaitTask(a->engine->hasReachableMembers({alice, bob, carol}, alice)), false);
        QCOMPARE(log->startingWith(QStringLiteral("🔑 reachability")),
                 (QStringList{QStringLiteral("🔑 reachability @b:s devices=[BDEV]"),
                              QStringLiteral("🔑 reachability @c:s devices=[]")}));

        // Carol's device appears; A hears of the change in its sync and fetches her keys.
        awaitTask(c->engine->pump(), 60000);
        const GatewaySync frame = sync(*a);
        QVERIFY(frame.deviceLists.changed.contains(carol));
        awaitTask(a->engine->pump(), 60000);
        QCOMPARE(awaitTask(a->engine->hasReachableMembers({alice, bob, carol}, alice)), true);

        const QHash<QString, QStringList> rooms{
            {room, {alice, bob, carol}},
            {QStringLiteral("!solo:s"), {alice}},
            {QStringLiteral("!stranger:s"), {alice, QStringLiteral("@nobody:s")}},
        };
        QCOMPARE(awaitTask(a->engine->reachableRooms(rooms, alice)), QSet<QString>{room});
        QCOMPARE(awaitTask(a->engine->reachableRooms({}, alice)), QSet<QString>{});
    }

    void aFailedIntakeIsLoggedAndThrown()
    {
        const auto a = open(alice, "ADEV");
        QVERIFY(a);
        GatewaySync frame;
        frame.toDevice.eventsJSON = QStringLiteral("🔥").repeated(300);
        frame.toDevice.count = 3;

        const auto outcome = awaitOutcome(finishedTask(a->engine->receiveSyncChanges(frame)));
        QVERIFY(outcome.error);
        QCOMPARE(outcome.error->kind(), AppError::Kind::Crypto);
        const QString message = outcome.error->userMessage();
        QVERIFY2(message.startsWith(QStringLiteral("Encryption error: receiveSyncChanges: ")), qPrintable(message));
        QCOMPARE(log->messages(AppLog::Level::Info).filter(QStringLiteral("⛔")),
                 QStringList{QStringLiteral("🔑 ⛔ receiveSyncChanges threw on a 3-event batch: ") + message});
        // 280 characters, each emoji whole.
        QVERIFY(log->contains(QStringLiteral("🔑 ⛔ events_json_prefix=") + QStringLiteral("🔥").repeated(280)));
        QVERIFY(crashReports->reports().isEmpty());
    }

    void aBatchWithNothingDecryptedIsFlagged_data()
    {
        QTest::addColumn<int>("events");
        QTest::addColumn<QStringList>("warnings");
        QTest::newRow("three plain events") << 3 << QStringList{QStringLiteral("🔑 ⚠️ batch of 3 to-device produced 0 decrypted events")};
        QTest::newRow("no events") << 0 << QStringList{};
    }

    void aBatchWithNothingDecryptedIsFlagged()
    {
        QFETCH(int, events);
        QFETCH(QStringList, warnings);
        const auto a = open(alice, "ADEV");
        QVERIFY(a);
        QJsonArray batch;
        for (int i = 0; i < events; ++i)
            batch.append(QJsonObject{{"type", "org.example.ping"}, {"sender", bob}, {"content", QJsonObject{{"n", i}}}});
        const GatewaySync frame = GatewaySync::parseGatewaySync(
            QJsonObject{{"t", "sync"}, {"extensions", QJsonObject{{"to_device", QJsonObject{{"events", batch}}}}}});
        QCOMPARE(frame.toDevice.count, qint64(events));

        log->clear();
        awaitTask(a->engine->receiveSyncChanges(frame));
        QCOMPARE(log->messages(AppLog::Level::Info), warnings);
    }

    // A frame that leaves the one-time-key count out says nothing about it: the engine must not
    // take it for an empty server and upload a fresh batch.
    void aMissingKeyCountLeavesTheKeysAlone_data()
    {
        QTest::addColumn<int>("count"); // -1: left out of the frame
        QTest::addColumn<bool>("uploads");
        QTest::newRow("left out") << -1 << false;
        QTest::newRow("all there") << 50 << false;
        QTest::newRow("used up") << 0 << true;
    }

    void aMissingKeyCountLeavesTheKeysAlone()
    {
        QFETCH(int, count);
        QFETCH(bool, uploads);
        const auto a = open(alice, "ADEV");
        QVERIFY(a);
        awaitTask(a->engine->pump(), 60000);
        QCOMPARE(server->oneTimeKeyCount(alice, "ADEV"), 50);

        GatewaySync frame;
        frame.pos = QStringLiteral("p1");
        if (count >= 0)
            frame.oneTimeKeyCounts.insert(QStringLiteral("signed_curve25519"), count);
        awaitTask(a->engine->receiveSyncChanges(frame));

        bool uploadListed = false;
        for (const OutgoingRequest &request : awaitTask(a->engine->outgoingRequests()))
            uploadListed |= request.kind == OutgoingRequest::Kind::KeysUpload;
        QCOMPARE(uploadListed, uploads);
    }

    void twoSendsAtOnceBothDecrypt()
    {
        const auto a = open(alice, "ADEV");
        const auto b = open(bob, "BDEV");
        QVERIFY(a && b);
        meet(*a, *b, {alice, bob});

        QCoro::Task<std::optional<QString>> first =
            a->engine->encryptAndSend(room, {bob}, QStringLiteral("m.room.message"), text("one"), {}, QStringLiteral("T1"));
        QCoro::Task<std::optional<QString>> second =
            a->engine->encryptAndSend(room, {bob}, QStringLiteral("m.room.message"), text("two"), {}, QStringLiteral("T2"));
        QVERIFY(awaitTask(std::move(first), 60000));
        QVERIFY(awaitTask(std::move(second), 60000));

        // One claim and one key share served both, and the events went out in the order asked.
        const QStringList requests = a->requests();
        QCOMPARE(requests.filter(QStringLiteral("/keys/claim")).size(), 1);
        QCOMPARE(requests.filter(QStringLiteral("/sendToDevice/m.room.encrypted/")).size(), 1);
        QCOMPARE(requests.filter(sendPrefix), (QStringList{QStringLiteral("PUT ") + sendPrefix + QStringLiteral("T1"),
                                                           QStringLiteral("PUT ") + sendPrefix + QStringLiteral("T2")}));

        const GatewaySync atB = sync(*b);
        const QStringList events = roomEvents(atB);
        QCOMPARE(events.size(), 2);
        QCOMPARE(objectOf(awaitTask(b->engine->decrypt(events[0], room))).value("content").toObject(), text("one"));
        QCOMPARE(objectOf(awaitTask(b->engine->decrypt(events[1], room))).value("content").toObject(), text("two"));
    }

private:
    static QCoro::Task<bool> finishedTask(QCoro::Task<> task)
    {
        co_await std::move(task);
        co_return true;
    }
};

QTEST_GUILESS_MAIN(TestCryptoEngineRoomTraffic)
#include "tst_cryptoengineroomtraffic.moc"
