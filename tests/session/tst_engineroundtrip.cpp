/*
 * Takes two EngineMachine instances through a whole encrypted conversation, with an in-memory key
 * server between them and a store on disk for each. An engine's outgoing request is answered from
 * the server's maps, and the answer goes back through markRequestAsSent, which can lead to further
 * requests. The steps depend on each other: keys are published before they are queried, a one-time
 * key is claimed before the room key is shared, and Bob syncs before he decrypts. The same two
 * stores are then reopened to check what survived, and an event with an unknown session covers the
 * missing-key path.
 */
#include "session/EngineError.h"
#include "session/EngineMachine.h"

#include "TestHome.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <memory>

namespace {

const QString room = QStringLiteral("!chat:example.org");
// Used in two forms: as raw bytes in the decrypt calls, and parsed into an object inside the sync
// changes.
const QByteArray decryption = R"({"sender_device_trust_requirement":"Untrusted"})";
// The limits are a week or 100 messages per session. The test encrypts two messages, so both stay
// in one Megolm session.
const QByteArray shareSettings = R"({"algorithm":"m.megolm.v1.aes-sha2","rotation_period_secs":604800,)"
                                 R"("rotation_period_msgs":100,"history_visibility":"shared",)"
                                 R"("only_allow_trusted_devices":false,"error_on_verified_user_problem":false})";

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Malformed JSON, or JSON that is no object such as "null", gives an empty object, so a bad answer
// shows up in the comparison that follows.
QJsonObject objectOf(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

// One signed-in device: its engine and where its store lives.
struct Device {
    QString userId;
    QString deviceId;
    QString storePath;
    QByteArray storeKey;
    std::unique_ptr<EngineMachine> engine;

    // Builds the new engine before the assignment drops an old one. To reopen the same store,
    // reset `engine` first, or two engines hold it for a moment.
    void open() { engine = std::make_unique<EngineMachine>(userId, deviceId, storePath, storeKey); }
    // Key of the server's per-device maps, such as "@bob:example.org|BOBDEV". The claim and
    // to-device branches of answer() build the same string by hand, so the format must change in
    // all of them together.
    QString address() const { return userId + '|' + deviceId; }
};

// Just enough of a homeserver's key and to-device endpoints for two engines to meet: it keeps the
// uploaded device and one-time keys, hands them out on query and claim, and queues to-device
// messages until the recipient syncs.
class KeyServer
{
public:
    // Answers one outgoing request of `from` and marks it as sent.
    void handle(Device &from, const QJsonObject &request)
    {
        const auto kind = EngineMachine::RequestKind(request.value("kind").toInt());
        // answer() updates the server's maps before the engine learns of the result, so whatever
        // the engine asks for next already sees them.
        from.engine->markRequestAsSent(request.value("request_id").toString(), kind, answer(from, kind, request));
    }

    // Sends everything the engine wants sent, as the app's pump does.
    void pump(Device &device)
    {
        // Marking a request as sent can produce new ones, so the list is fetched again until it
        // comes back empty. The bound turns an endless exchange into a test failure.
        for (int pass = 0; pass < 20; ++pass) {
            const QJsonArray requests = QJsonDocument::fromJson(device.engine->outgoingRequests()).array();
            if (requests.isEmpty())
                return;
            for (const QJsonValue &request : requests)
                handle(device, request.toObject());
        }
        QFAIL("the engine kept asking for requests");
    }

    // Delivers the queued to-device messages of `device` in one sync.
    QJsonObject sync(Device &device)
    {
        // Taking the inbox empties it, so a message is delivered in one sync and not repeated. A
        // device without an inbox gets an empty array.
        const QJsonArray events = m_inbox.take(device.address());
        // The key count is what claims have left in the pool. The batch counter is raised before
        // use and shared by all devices, so the first token is "s1" whoever syncs.
        const QJsonObject changes{
            {"changed", QJsonArray()},
            {"left", QJsonArray()},
            {"one_time_key_counts", QJsonObject{{"signed_curve25519", m_oneTimeKeys.value(device.address()).size()}}},
            {"next_batch_token", QString("s%1").arg(++m_batch)},
            {"decryption", objectOf(decryption)},
        };
        return objectOf(device.engine->receiveSyncChanges(compact({{"events", events}}), compact(changes)));
    }

    int pendingToDevice(const Device &device) const { return m_inbox.value(device.address()).size(); }

private:
    // Builds the response body for one request and applies its effect on the server: uploads fill
    // the maps, a claim removes keys, a to-device send fills inboxes.
    QByteArray answer(const Device &from, EngineMachine::RequestKind kind, const QJsonObject &request)
    {
        switch (kind) {
        case EngineMachine::RequestKind::KeysUpload: {
            const QJsonObject body = request.value("body").toObject();
            // An upload may carry one-time keys alone; the device keys stored earlier then stay as
            // they are.
            if (body.contains("device_keys"))
                m_deviceKeys[from.userId][from.deviceId] = body.value("device_keys");
            QJsonObject keys = m_oneTimeKeys.value(from.address());
            const QJsonObject uploaded = body.value("one_time_keys").toObject();
            // Merges into the existing pool: new ids are added, a repeated id replaces its key.
            // The count returned is that of the merged pool.
            for (auto it = uploaded.begin(); it != uploaded.end(); ++it)
                keys.insert(it.key(), it.value());
            m_oneTimeKeys.insert(from.address(), keys);
            return compact({{"one_time_key_counts", QJsonObject{{"signed_curve25519", keys.size()}}}});
        }
        case EngineMachine::RequestKind::KeysQuery: {
            QJsonObject deviceKeys;
            // A user who has uploaded nothing still gets an entry, an empty object.
            for (const QJsonValue &user : request.value("users").toArray())
                deviceKeys.insert(user.toString(), m_deviceKeys.value(user.toString()));
            return compact({{"device_keys", deviceKeys}, {"failures", QJsonObject()}});
        }
        case EngineMachine::RequestKind::KeysClaim: {
            QJsonObject claimed;
            const QJsonObject wanted = request.value("one_time_keys").toObject();
            for (auto user = wanted.begin(); user != wanted.end(); ++user) {
                QJsonObject devices;
                const QJsonObject userDevices = user.value().toObject();
                for (auto device = userDevices.begin(); device != userDevices.end(); ++device) {
                    const QString address = user.key() + '|' + device.key();
                    QJsonObject pool = m_oneTimeKeys.value(address);
                    // A device with no keys left is omitted from the answer, while its user keeps
                    // an entry, possibly an empty one.
                    if (pool.isEmpty())
                        continue;
                    // QJsonObject iterates in key order, so the lowest key id goes out first. The
                    // algorithm named in the request is not looked at.
                    const QString keyId = pool.begin().key();
                    devices.insert(device.key(), QJsonObject{{keyId, pool.take(keyId)}});
                    // `pool` is a copy. Without writing it back, the next claim would hand out the
                    // same one-time key again.
                    m_oneTimeKeys.insert(address, pool);
                }
                claimed.insert(user.key(), devices);
            }
            return compact({{"one_time_keys", claimed}, {"failures", QJsonObject()}});
        }
        case EngineMachine::RequestKind::ToDevice: {
            const QString type = request.value("event_type").toString();
            const QJsonObject messages = request.value("body").toObject();
            // The body is read directly as user → device → content, with no "messages" level
            // around it.
            for (auto user = messages.begin(); user != messages.end(); ++user) {
                const QJsonObject devices = user.value().toObject();
                for (auto device = devices.begin(); device != devices.end(); ++device) {
                    // A reference into the hash, created empty for a first message, so the append
                    // changes the stored inbox. It is used before another lookup could move the
                    // entry.
                    QJsonArray &inbox = m_inbox[user.key() + '|' + device.key()];
                    inbox.append(QJsonObject{{"type", type}, {"sender", from.userId}, {"content", device.value()}});
                }
            }
            return "{}";
        }
        // This kind and the two below get fixed answers and leave the server's maps untouched.
        case EngineMachine::RequestKind::SignatureUpload:
            return R"({"failures":{}})";
        case EngineMachine::RequestKind::RoomMessage:
            return R"({"event_id":"$verification"})";
        case EngineMachine::RequestKind::KeysBackup:
            return R"({"etag":"1","count":0})";
        }
        // Reached when the integer cast in handle() matches none of the cases.
        return "{}";
    }

    QHash<QString, QJsonObject> m_deviceKeys; // user → device → signed device keys
    QHash<QString, QJsonObject> m_oneTimeKeys; // "user|device" → key id → signed key
    QHash<QString, QJsonArray> m_inbox; // "user|device" → to-device events
    int m_batch = 0;
};

// The timeline event a homeserver would deliver for an encrypted send.
QByteArray roomEvent(const QString &sender, const QByteArray &encryptedContent, int serial)
{
    // `serial` keeps events apart: 1 gives "$event1" and the timestamp 1700000000001.
    return compact({{"type", "m.room.encrypted"},
                    {"sender", sender},
                    {"event_id", QString("$event%1").arg(serial)},
                    {"origin_server_ts", 1'700'000'000'000LL + serial},
                    {"room_id", room},
                    {"content", objectOf(encryptedContent)}});
}

} // namespace

class TestEngineRoundTrip : public QObject
{
    Q_OBJECT

    TestHome home;
    // A member, so the directory outlives the engines, which are locals of the test and close
    // their stores first.
    QTemporaryDir stores;

private slots:
    void aliceEncryptsAndBobDecrypts()
    {
        KeyServer server;
        Device alice{"@alice:example.org", "ALICEDEV", stores.filePath("alice"), QByteArray(32, 'a'), {}};
        Device bob{"@bob:example.org", "BOBDEV", stores.filePath("bob"), QByteArray(32, 'b'), {}};
        alice.open();
        bob.open();

        // Both publish their keys and learn each other's devices.
        server.pump(alice);
        server.pump(bob);
        // Tracking follows both uploads, because a key query answers with what the server holds at
        // that moment. The pumps below send the queries this causes.
        alice.engine->updateTrackedUsers({bob.userId});
        bob.engine->updateTrackedUsers({alice.userId});
        server.pump(alice);
        server.pump(bob);
        const QJsonArray bobsDevices = QJsonDocument::fromJson(alice.engine->userDevices(bob.userId, 0)).array();
        QCOMPARE(bobsDevices.size(), 1);
        QCOMPARE(bobsDevices.first().toObject().value("device_id").toString(), bob.deviceId);

        // Alice opens an Olm session to Bob's device with one of his one-time keys.
        alice.engine->setRoomAlgorithm(room, "m.megolm.v1.aes-sha2");
        // The claim comes as a return value and not through pump(), so the test hands it to the
        // server itself.
        const QJsonObject claim = objectOf(alice.engine->missingSessions({bob.userId}));
        QCOMPARE(claim.value("kind").toInt(), int(EngineMachine::RequestKind::KeysClaim));
        QCOMPARE(claim.value("one_time_keys").toObject().value(bob.userId).toObject().keys(), QStringList{bob.deviceId});
        server.handle(alice, claim);
        // With the claim answered, no session is missing, which the engine reports as the JSON
        // literal null.
        QCOMPARE(alice.engine->missingSessions({bob.userId}), QByteArray("null"));

        // The Megolm room key travels to Bob inside Olm.
        const QJsonArray shares = QJsonDocument::fromJson(alice.engine->shareRoomKey(room, {bob.userId}, shareSettings)).array();
        // Without this check an empty list would skip the loop and its comparisons.
        QVERIFY(!shares.isEmpty());
        for (const QJsonValue &share : shares) {
            QCOMPARE(share.toObject().value("event_type").toString(), "m.room.encrypted");
            server.handle(alice, share.toObject());
        }
        QCOMPARE(server.pendingToDevice(bob), 1);

        const QJsonObject content{{"msgtype", "m.text"}, {"body", "hello Bob 🦊"}};
        const QByteArray encrypted = alice.engine->encrypt(room, "m.room.message", compact(content));
        QCOMPARE(objectOf(encrypted).value("algorithm").toString(), "m.megolm.v1.aes-sha2");
        QVERIFY(!encrypted.contains("hello Bob"));

        // Has to come before any decryption: this sync hands Bob's engine the room key waiting in
        // his inbox.
        const QJsonObject synced = server.sync(bob);
        const QJsonArray processed = synced.value("to_device_events").toArray();
        QCOMPARE(processed.size(), 1);
        QCOMPARE(processed.first().toObject().value("state").toString(), "decrypted");
        QCOMPARE(processed.first().toObject().value("event").toObject().value("type").toString(), "m.room_key");
        const QJsonArray roomKeys = synced.value("room_key_infos").toArray();
        QCOMPARE(roomKeys.size(), 1);
        QCOMPARE(roomKeys.first().toObject().value("room_id").toString(), room);
        // Ties the received key to the message: both must name the same Megolm session.
        QCOMPARE(roomKeys.first().toObject().value("session_id"), objectOf(encrypted).value("session_id"));

        const QByteArray first = roomEvent(alice.userId, encrypted, 1);
        const QJsonObject clear = objectOf(bob.engine->decryptRoomEvent(first, room, decryption));
        QCOMPARE(clear.value("type").toString(), "m.room.message");
        QCOMPARE(clear.value("content").toObject(), content);

        // Both come back from disk: Alice's outbound session and Bob's room key were kept.
        alice.engine.reset();
        bob.engine.reset();
        alice.open();
        bob.open();
        // Bob does not sync again, so the second message has to decrypt with the key he stored
        // before the restart.
        QCOMPARE(QJsonDocument::fromJson(alice.engine->shareRoomKey(room, {bob.userId}, shareSettings)).array().size(), 0);
        const QJsonObject later{{"msgtype", "m.text"}, {"body", "still there?"}};
        const QByteArray second = roomEvent(alice.userId, alice.engine->encrypt(room, "m.room.message", compact(later)), 2);
        QCOMPARE(objectOf(bob.engine->decryptRoomEvent(second, room, decryption)).value("content").toObject(), later);
        // Decrypted after the later message, which shows that moving forward in the session does
        // not lose earlier positions.
        QCOMPARE(objectOf(bob.engine->decryptRoomEvent(first, room, decryption)).value("content").toObject(), content);

        // An event of a session Bob never received asks for its key instead.
        QJsonObject unknown = objectOf(second);
        // Nested values come out as copies, so the changed content has to be inserted back into
        // the event.
        QJsonObject unknownContent = unknown.value("content").toObject();
        unknownContent.insert("session_id", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
        unknown.insert("content", unknownContent);
        try {
            bob.engine->decryptRoomEvent(compact(unknown), room, decryption);
            QFAIL("an event without its room key decrypted");
        } catch (const EngineError &error) {
            QCOMPARE(error.status(), EngineError::Status::MissingRoomKey);
        }
        // Several in one call: in order, each as the single call gives it, none for the one
        // without its key.
        const QList<std::optional<QByteArray>> batch =
            bob.engine->decryptRoomEvents({second, compact(unknown), first}, room, decryption);
        // The event without a key keeps its place as an empty optional, so results line up with
        // the input: second, unknown, first.
        QCOMPARE(batch.size(), 3);
        QCOMPARE(batch.at(0), std::optional<QByteArray>(bob.engine->decryptRoomEvent(second, room, decryption)));
        QVERIFY(!batch.at(1));
        // The fallback "{}" makes a missing result fail the comparison instead of reading an empty
        // optional.
        QCOMPARE(objectOf(batch.at(2).value_or("{}")).value("content").toObject(), content);
        QVERIFY(bob.engine->decryptRoomEvents({}, room, decryption).isEmpty());

        const QJsonObject pair = objectOf(bob.engine->requestRoomKey(compact(unknown), room));
        // isNull() is false for an absent key, so "cancellation" must be present and null: no
        // earlier request for this session exists to cancel.
        QVERIFY(pair.value("cancellation").isNull());
        QCOMPARE(pair.value("key_request").toObject().value("kind").toInt(), int(EngineMachine::RequestKind::ToDevice));
    }
};

// Runs on QCoreApplication, so no display is needed. The moc include below is required because the
// Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestEngineRoundTrip)
#include "tst_engineroundtrip.moc"
