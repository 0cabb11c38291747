/*
 * Lets two devices, each with a real client on its own fake gateway, meet through one in-memory
 * homeserver. Requests go from a client over its gateway to the server. Sync frames either travel
 * back to a device through pushSync or are taken straight from the server with nextSyncFrame,
 * which also uses up what is new. The tests check that messages, keys and room events reach the
 * right device, and how often they do so.
 */
#include "gateway/GatewayClient.h"

#include "AwaitTask.h"
#include "FakeGateway.h"
#include "FakeKeyServer.h"
#include "TestHome.h"
#include "WaitUntil.h"

#include <QJsonArray>
#include <QtTest>

#include <memory>

namespace {

const QString room = QStringLiteral("!r:s");

// One device on its own gateway connection, keeping the sync frames it receives.
struct Device {
    std::unique_ptr<FakeGateway> gateway;
    std::shared_ptr<GatewayClient> client;
    // Filled by the onSync callback that open installs, in order of arrival.
    QList<QJsonObject> frames;

    GatewayClient::Response request(const QString &method, const QString &path, const QJsonObject &body)
    {
        // Blocks in the event loop until the answer is there. The common prefix is added here, so
        // callers pass only the rest of the path.
        return awaitTask(client->request(method, QStringLiteral("/_matrix/client/v3/") + path, body));
    }
    QJsonObject answer(const QString &method, const QString &path, const QJsonObject &body)
    {
        // A body that is not a JSON object gives an empty object, and the comparison in the test
        // then fails.
        return QJsonDocument::fromJson(request(method, path, body).body).object();
    }
};

QJsonArray toDeviceOf(const QJsonObject &frame)
{
    // A missing level reads as an empty object, so a frame without to-device messages gives an
    // empty array.
    return frame.value("extensions").toObject().value("to_device").toObject().value("events").toArray();
}

} // namespace

// The fake homeserver that the encryption tests meet through: what it answers, and what it puts
// into each device's sync frames.
class TestFakeKeyServer : public QObject
{
    Q_OBJECT

    TestHome home;
    // Shared by both devices, and released after their gateways, which are attached to it.
    std::unique_ptr<FakeKeyServer> server;
    Device a;
    Device b;

    // Order matters: the gateway must listen before its address is used, and it is attached to the
    // server before the client signs in, so that the sign-in returns this user's id.
    bool open(Device &device, const QString &userId, const QString &deviceId)
    {
        device.gateway = std::make_unique<FakeGateway>();
        if (!device.gateway->listen())
            return false;
        server->attach(*device.gateway, userId, deviceId);
        device.client = std::make_shared<GatewayClient>(device.gateway->url(), QStringLiteral("tok"),
                                                        GatewayClient::Identity{"com.example.kestrel", "1.0", "macos", "dev"});
        // Holding the device by reference works because a and b are members of the test object and
        // outlive their clients.
        device.client->onSync = [&device](const QJsonObject &frame) { device.frames.append(frame); };
        const auto connected = awaitOutcome(device.client->connect());
        return connected.succeeded() && connected.value->userId == userId;
    }

private slots:
    void init()
    {
        server = std::make_unique<FakeKeyServer>();
        server->setRoomMembers(room, {"@a:s", "@b:s"});
        QVERIFY(open(a, "@a:s", "ADEV"));
        QVERIFY(open(b, "@b:s", "BDEV"));
    }

    void cleanup()
    {
        // Each client is closed while its gateway still exists. The frames are cleared by hand
        // because the same two Device objects serve the next test.
        for (Device *device : {&a, &b}) {
            device->client->closeGateway();
            device->client.reset();
            device->gateway.reset();
            device->frames.clear();
        }
        server.reset();
    }

    void toDeviceMessagesWaitUntilAcknowledged()
    {
        // The star addresses every device of the user, which here is BDEV alone.
        const QJsonObject messages{{"messages", QJsonObject{{"@b:s", QJsonObject{{"*", QJsonObject{{"n", 1}}}}}}}};
        QCOMPARE(a.request("PUT", "sendToDevice/m.test/tx1", messages).status, 200);
        // A retried transaction is not delivered twice.
        QCOMPARE(a.request("PUT", "sendToDevice/m.test/tx1", messages).status, 200);
        QCOMPARE(server->undeliveredToDevice("@b:s", "BDEV").size(), 1);

        b.client->startSync(QJsonObject(), std::nullopt, std::nullopt);
        // Sends the next frame over the socket, so this first delivery takes the whole way to the
        // client's onSync.
        QVERIFY(server->pushSync("@b:s", "BDEV"));
        QVERIFY(waitUntil([&] { return b.frames.size() == 1; }));
        const QJsonArray events = toDeviceOf(b.frames.last());
        QCOMPARE(events.size(), 1);
        QCOMPARE(events.first().toObject(),
                 (QJsonObject{{"type", "m.test"}, {"sender", "@a:s"}, {"content", QJsonObject{{"n", 1}}}}));
        // Kept for the acknowledgement below, which has to name the position this delivery was
        // given.
        const QString position = b.frames.last().value("to_device_pos").toString();

        // Handed out but not acknowledged: a new sync start delivers it again.
        b.client->startSync(QJsonObject(), std::nullopt, std::nullopt);
        // startSync only sends a frame, so the test has to wait until the server has acted on it.
        QVERIFY(waitUntil([&] { return server->undeliveredToDevice("@b:s", "BDEV").size() == 1; }));
        QCOMPARE(toDeviceOf(server->nextSyncFrame("@b:s", "BDEV")).size(), 1);

        b.client->ackSync(b.frames.last().value("pos").toString(), position);
        b.client->startSync(QJsonObject(), std::nullopt, std::nullopt);
        // The count runs over the whole connection: the first start, the repeat and this one.
        // Frames on one socket keep their order, so once the third has arrived, so has the
        // acknowledgement sent before it.
        QVERIFY(b.gateway->waitForFrames("sync_start", 3));
        QCOMPARE(toDeviceOf(server->nextSyncFrame("@b:s", "BDEV")).size(), 0);
    }

    void claimsTakeOneTimeKeysThenTheFallbackKey()
    {
        const QJsonObject upload{
            {"device_keys", QJsonObject{{"user_id", "@b:s"}, {"device_id", "BDEV"}}},
            {"one_time_keys", QJsonObject{{"signed_curve25519:k1", QJsonObject{{"key", "one"}}}}},
            {"fallback_keys", QJsonObject{{"signed_curve25519:f1", QJsonObject{{"key", "fallback"}, {"fallback", true}}}}},
        };
        // The fallback key was uploaded too but is not counted, so the count is 1 and not 2.
        QCOMPARE(b.answer("POST", "keys/upload", upload),
                 (QJsonObject{{"one_time_key_counts", QJsonObject{{"signed_curve25519", 1}}}}));
        const QJsonObject first = server->nextSyncFrame("@b:s", "BDEV").value("extensions").toObject().value("e2ee").toObject();
        QCOMPARE(first.value("device_one_time_keys_count").toObject(), (QJsonObject{{"signed_curve25519", 1}}));
        QCOMPARE(first.value("device_unused_fallback_key_types").toArray(), QJsonArray{"signed_curve25519"});
        // Nothing changed: the next frame leaves both out.
        QVERIFY(server->nextSyncFrame("@b:s", "BDEV").value("extensions").toObject().value("e2ee").isUndefined());

        const QJsonObject query{{"device_keys", QJsonObject{{"@b:s", QJsonArray()}}}};
        // The empty array names no device, and the answer still lists the one that uploaded keys.
        QCOMPARE(a.answer("POST", "keys/query", query).value("device_keys").toObject().value("@b:s").toObject().keys(),
                 QStringList{"BDEV"});
        const QJsonObject claim{{"one_time_keys", QJsonObject{{"@b:s", QJsonObject{{"BDEV", "signed_curve25519"}}}}}};
        // Each call makes a new claim. The first takes k1, which is then gone; the second and
        // third both get f1, since a fallback key may be handed out again.
        const auto claimed = [&] {
            return a.answer("POST", "keys/claim", claim).value("one_time_keys").toObject().value("@b:s").toObject().value("BDEV").toObject();
        };
        QCOMPARE(claimed().keys(), QStringList{"signed_curve25519:k1"});
        QCOMPARE(claimed().keys(), QStringList{"signed_curve25519:f1"});
        QCOMPARE(claimed().keys(), QStringList{"signed_curve25519:f1"});

        const QJsonObject after = server->nextSyncFrame("@b:s", "BDEV").value("extensions").toObject().value("e2ee").toObject();
        // The zero is sent explicitly, because a missing count means "unchanged", as the second
        // frame above showed.
        QCOMPARE(after.value("device_one_time_keys_count").toObject(), (QJsonObject{{"signed_curve25519", 0}}));
        // An empty list says that the fallback key has been used.
        QCOMPARE(after.value("device_unused_fallback_key_types").toArray(), QJsonArray());
        // A's next frame names B as changed.
        const QJsonObject atA = server->nextSyncFrame("@a:s", "ADEV").value("extensions").toObject().value("e2ee").toObject();
        QCOMPARE(atA.value("device_lists").toObject().value("changed").toArray(), QJsonArray{"@b:s"});
    }

    void roomSendsReachTheMembersOnce()
    {
        const QJsonObject content{{"ciphertext", "x"}};
        // The path holds "!r:s" percent-encoded, and T1 at its end is the transaction id that
        // makes the send repeatable.
        const QString eventId = a.answer("PUT", "rooms/%21r%3As/send/m.room.encrypted/T1", content).value("event_id").toString();
        QVERIFY(!eventId.isEmpty());
        // The same transaction id has to give back the first event's id instead of creating a
        // second event.
        QCOMPARE(a.answer("PUT", "rooms/%21r%3As/send/m.room.encrypted/T1", content).value("event_id").toString(), eventId);
        QCOMPARE(server->timeline(room).size(), 1);

        const QJsonArray atB = server->nextSyncFrame("@b:s", "BDEV").value("rooms").toObject().value(room).toObject().value("timeline").toArray();
        QCOMPARE(atB.size(), 1);
        const QJsonObject event = atB.first().toObject();
        QCOMPARE(event.value("event_id").toString(), eventId);
        QCOMPARE(event.value("sender").toString(), QStringLiteral("@a:s"));
        QCOMPARE(event.value("type").toString(), QStringLiteral("m.room.encrypted"));
        QCOMPARE(event.value("content").toObject(), content);
        // The transaction id means something to the sender alone, so other members must not see
        // it.
        QVERIFY(!event.value("unsigned").toObject().contains("transaction_id"));
        // The sender learns its transaction id back; a second frame has nothing new.
        const QJsonArray atA = server->nextSyncFrame("@a:s", "ADEV").value("rooms").toObject().value(room).toObject().value("timeline").toArray();
        QCOMPARE(atA.first().toObject().value("unsigned").toObject().value("transaction_id").toString(), QStringLiteral("T1"));
        QVERIFY(server->nextSyncFrame("@b:s", "BDEV").value("rooms").toObject().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestFakeKeyServer)
#include "tst_fakekeyserver.moc"
