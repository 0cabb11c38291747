/*
 * Runs the room-side operations of CryptoEngine against a scripted machine and a fake gateway,
 * then compares the engine calls, HTTP requests and log lines that result. A test fills the shared
 * RoomScript with answers or a failure, builds an engine whose factory hands out a RoomMachine on
 * that script, and awaits one operation. The machine notes a call before it answers or throws, so
 * even a failed call shows up in the order a test checks. The script is shared by the test thread
 * and the engine's executor thread, which is why it carries a mutex. Each test and each data row
 * starts with a new fixture start and a new script.
 */
#include "session/EngineError.h"

#include "CryptoEngineFixture.h"
#include "WaitUntil.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

#include <cmath>
#include <limits>
#include <mutex>

namespace {

const QString room = QStringLiteral("!r:s");
const QString own = FakeGateway::defaultUserId;
// The room id "!r:s" appears percent-encoded here, '!' as %21 and ':' as %3A, so a path matches
// only if the engine encodes the id before it builds the URL. The transaction id follows the last
// slash.
const QString sendPrefix = QStringLiteral("PUT /_matrix/client/v3/rooms/%21r%3As/send/m.room.encrypted/");

// What the room-side engine calls of the scripted engine answer, and what they were called with.
// Calls come from the engine's executor thread.
struct RoomScript {
    // Mutable because callList() is const and still has to lock.
    mutable std::mutex mutex;
    QStringList calls; // "<call>" or "<call>:<room or user>", in order
    // With this answer and the empty share list below, a send has no key claim and no to-device
    // request to make, so its PUT is the one request that reaches the gateway. The send tests rely
    // on that when they count requests.
    QByteArray missingSessions = "null";
    QByteArray shares = "[]";
    QByteArray encrypted = R"({"algorithm":"m.megolm.v1.aes-sha2","ciphertext":"CIPHER","session_id":"S1"})";
    QHash<QString, QByteArray> devices; // user → answer; a user not in it makes the engine fail
    // JSON object with "cancellation" and "key_request". It is empty until a test sets it, so a
    // test that expects a key request to succeed has to fill it first.
    QByteArray keyPair;
    QByteArray syncAnswer = R"({"to_device_events":[],"room_key_infos":[]})";
    // This and syncedChanges hold the arguments of the latest intake only; a second
    // receiveSyncChanges overwrites them.
    QByteArray syncedEvents;
    QByteArray syncedChanges;
    std::optional<EngineError> failure; // thrown by every room-side call while set

    // Lets go of the mutex before it returns. RoomMachine::call() depends on that, as it takes the
    // same non-recursive mutex right afterwards.
    void note(const QString &call)
    {
        std::lock_guard lock(mutex);
        calls.append(call);
    }
    // Returns a copy made under the lock, so a test can compare it while the executor thread goes
    // on appending.
    QStringList callList() const
    {
        std::lock_guard lock(mutex);
        return calls;
    }
};

// Replaces the room-side calls and leaves the rest to the base class and its own script. The
// answers are looked up at the time of the call, so a test may change them after the engine has
// been built.
class RoomMachine : public ScriptedCryptoMachine
{
public:
    RoomMachine(std::shared_ptr<Script> script, std::shared_ptr<RoomScript> rooms)
        : ScriptedCryptoMachine(std::move(script)), m_rooms(std::move(rooms))
    {
    }

    // call() comes before the lock: it locks the same mutex itself, and a scripted failure then
    // leaves the recorded arguments as they were.
    QByteArray receiveSyncChanges(const QByteArray &toDeviceJson, const QByteArray &changesJson) override
    {
        call("receiveSyncChanges");
        std::lock_guard lock(m_rooms->mutex);
        m_rooms->syncedEvents = toDeviceJson;
        m_rooms->syncedChanges = changesJson;
        return m_rooms->syncAnswer;
    }
    // The algorithm is noted along with the room because the caller of markRoomEncrypted never
    // names one; the note shows what CryptoEngine filled in.
    void setRoomAlgorithm(const QString &roomId, const QString &algorithm) override
    {
        call("setRoomAlgorithm:" + roomId + ':' + algorithm);
    }
    void updateTrackedUsers(const QStringList &users) override { call("updateTrackedUsers:" + users.join(',')); }
    QByteArray missingSessions(const QStringList &) override
    {
        call("missingSessions");
        return m_rooms->missingSessions;
    }
    QByteArray shareRoomKey(const QString &roomId, const QStringList &, const QByteArray &) override
    {
        call("shareRoomKey:" + roomId);
        return m_rooms->shares;
    }
    // Gives the same ciphertext whatever the room or content. Tests can therefore tell the
    // engine's fields from the added ones, but learn nothing about the plaintext from it.
    QByteArray encrypt(const QString &roomId, const QString &, const QByteArray &) override
    {
        call("encrypt:" + roomId);
        return m_rooms->encrypted;
    }
    QByteArray requestRoomKey(const QByteArray &, const QString &) override
    {
        call("requestRoomKey");
        return m_rooms->keyPair;
    }
    // The timeout goes into the note, so "userDevices:@b:s:0" also proves that the lookup was
    // asked not to wait. A user absent from the map makes the call throw, whereas a user mapped to
    // "[]" is known and has no devices; the reachability tests need both cases.
    QByteArray userDevices(const QString &userId, quint32 timeoutSecs) override
    {
        call("userDevices:" + userId + ':' + QString::number(timeoutSecs));
        std::lock_guard lock(m_rooms->mutex);
        if (!m_rooms->devices.contains(userId))
            throw EngineError(EngineError::Status::Store, QStringLiteral("store unavailable"));
        return m_rooms->devices.value(userId);
    }

private:
    // Notes first and throws second, so a failing call is still counted. The two steps lock
    // separately, since holding the mutex across note() would deadlock.
    void call(const QString &name)
    {
        m_rooms->note(name);
        std::lock_guard lock(m_rooms->mutex);
        if (m_rooms->failure)
            throw *m_rooms->failure;
    }

    std::shared_ptr<RoomScript> m_rooms;
};

// Every device carries the user id "@x:s", whoever was asked for. The user named in the
// reachability log lines must therefore come from the question and not from this answer. No ids
// give "[]".
QByteArray devicesOf(const QStringList &ids)
{
    QJsonArray devices;
    for (const QString &id : ids)
        devices.append(QJsonObject{{"user_id", "@x:s"}, {"device_id", id}, {"keys", QJsonObject()}});
    return QJsonDocument(devices).toJson(QJsonDocument::Compact);
}

// Any task as a task of a value, so that awaitOutcome can tell how it ended.
template<typename T>
QCoro::Task<bool> ended(QCoro::Task<T> task)
{
    // An exception from the task is rethrown here, so true is reached only on success. The value
    // itself is dropped; the move is needed because a QCoro task cannot be copied.
    co_await std::move(task);
    co_return true;
}

QJsonObject text(const QString &body)
{
    return {{"msgtype", "m.text"}, {"body", body}};
}

} // namespace

// The room-side operations of CryptoEngine where the real engine cannot show them: engine
// failures, exact arguments and the order of engine calls, on a scripted engine and the fake gateway.
class TestCryptoEngineRoomCalls : public QObject
{
    Q_OBJECT

    CryptoEngineFixture f;
    // Replaced in init(), so answers, notes and failures never leak from one data row into the
    // next.
    std::shared_ptr<RoomScript> rooms;

    // The two scripts are copied into locals so that the factory holds shared pointers of its own
    // instead of reaching through the test object. Whenever the factory runs, the machine it makes
    // shares the script the test still holds. The fixture has to be started first, as its home
    // path and client are read here.
    std::shared_ptr<CryptoEngine> engine()
    {
        auto script = f.script;
        auto roomScript = rooms;
        return std::make_shared<CryptoEngine>(FakeGateway::defaultUserId, FakeGateway::defaultDeviceId,
                                              f.home.path() + QStringLiteral("/matrix-crypto"), f.client,
                                              [script, roomScript](const QString &, const QString &, const QString &) {
                                                  return std::make_unique<RoomMachine>(script, roomScript);
                                              });
    }

    // Fixes the recipient and the event type so that the tests differ only in what they examine.
    // The engine's task is handed back as it is, which lets a test start several sends before it
    // awaits one.
    QCoro::Task<std::optional<QString>> sendTo(CryptoEngine &crypto, const QString &roomId, const QJsonObject &content,
                                               const QString &transactionId, const QJsonObject &unencrypted = {})
    {
        return crypto.encryptAndSend(roomId, {QStringLiteral("@b:s")}, QStringLiteral("m.room.message"), content,
                                     unencrypted, transactionId);
    }

private slots:
    void initTestCase() { f.installReporter(); }
    // QtTest runs this before every test function and every data row. The fixture comes first
    // because engine() reads from it.
    void init()
    {
        QVERIFY(f.start());
        rooms = std::make_shared<RoomScript>();
    }
    void cleanup() { f.stop(); }

    // The operation name doubles as the expected report site: "encrypt" must be reported as
    // "CryptoEngine.encrypt". A label copied from a neighbouring call would fail its row.
    void theEngineCallsReportTheirFailuresUnderTheirOwnLabel_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("site");
        for (const char *name : {"markRoomEncrypted", "updateTrackedUsers", "getMissingSessions", "shareRoomKey",
                                 "encrypt", "requestRoomKey"})
            QTest::newRow(name) << QString(name) << QStringLiteral("CryptoEngine.") + name;
    }

    // A Crypto failure thrown by the machine has to arrive as an Unexpected error with its text
    // unchanged, and has to leave exactly one crash report behind.
    void theEngineCallsReportTheirFailuresUnderTheirOwnLabel()
    {
        QFETCH(QString, operation);
        QFETCH(QString, site);
        const auto crypto = engine();
        // Set before any operation starts. The machine throws a copy, so the failure stays in
        // force for every call of this test.
        rooms->failure = EngineError(EngineError::Status::Crypto, QStringLiteral("engine broke"));

        TaskOutcome<bool> outcome;
        // ended() wraps the three operations that return a value, which does not matter here; the
        // others have no value to drop.
        if (operation == "markRoomEncrypted")
            outcome = awaitOutcome(finished(crypto->markRoomEncrypted(room)));
        else if (operation == "updateTrackedUsers")
            outcome = awaitOutcome(finished(crypto->updateTrackedUsers({"@b:s"})));
        else if (operation == "getMissingSessions")
            outcome = awaitOutcome(ended(crypto->getMissingSessions({"@b:s"})));
        else if (operation == "shareRoomKey")
            outcome = awaitOutcome(ended(crypto->shareRoomKey(room, {"@b:s"})));
        else if (operation == "encrypt")
            outcome = awaitOutcome(ended(crypto->encrypt(room, "m.room.message", "{}")));
        else
            outcome = awaitOutcome(finished(crypto->requestRoomKey("{}", room)));

        // A failed QVERIFY returns from the function, so the dereferences below are reached only
        // with an error present.
        QVERIFY(outcome.error);
        QCOMPARE(outcome.error->kind(), AppError::Kind::Unexpected);
        QCOMPARE(outcome.error->userMessage(), QStringLiteral("engine broke"));
        const auto reports = f.crashReports->reports();
        // The size is compared before first(), which must not be called on an empty list.
        QCOMPARE(reports.size(), 1);
        QCOMPARE(reports.first().site(), site);
    }

    void aRoomIsDeclaredMegolmAndUsersAreTracked()
    {
        const auto crypto = engine();
        QVERIFY(awaitOutcome(finished(crypto->markRoomEncrypted(room))).succeeded());
        QVERIFY(awaitOutcome(finished(crypto->updateTrackedUsers({"@b:s", "@c:s"}))).succeeded());
        // The extra parentheses keep the commas of the braced list from being read as further
        // macro arguments.
        QCOMPARE(rooms->callList(),
                 (QStringList{"setRoomAlgorithm:!r:s:m.megolm.v1.aes-sha2", "updateTrackedUsers:@b:s,@c:s"}));
    }

    // Two intakes with one frame object: first with its optional parts unset, then with them
    // filled in. The pair shows how absence is passed on, and that a set value gets through.
    void theIntakeHandsTheFrameOverAsItCame()
    {
        const auto crypto = engine();
        GatewaySync frame;
        frame.deviceLists.changed = QStringList{"@b:s"};
        frame.deviceLists.left = QStringList{"@c:s"};
        frame.oneTimeKeyCounts.insert("signed_curve25519", 7);
        QVERIFY(awaitOutcome(finished(crypto->receiveSyncChanges(frame))).succeeded());

        const QJsonObject changes = QJsonDocument::fromJson(rooms->syncedChanges).object();
        // No to-device JSON was put into the frame, yet the engine gets a well-formed object with
        // an empty list.
        QCOMPARE(rooms->syncedEvents, QByteArray(R"({"events":[]})"));
        QCOMPARE(changes.value("changed").toArray(), QJsonArray{"@b:s"});
        QCOMPARE(changes.value("left").toArray(), QJsonArray{"@c:s"});
        QCOMPARE(changes.value("one_time_key_counts").toObject(), (QJsonObject{{"signed_curve25519", 7}}));
        // Not reported is not "none left": an empty list would make the engine replace its fallback key.
        QVERIFY(changes.value("unused_fallback_key_types").isNull());
        // The frame has no position yet, so the token reads as empty; the second intake sets "p9"
        // and expects it back.
        QCOMPARE(changes.value("next_batch_token").toString(), QString(""));
        QCOMPARE(changes.value("decryption").toObject().value("sender_device_trust_requirement").toString(),
                 QStringLiteral("Untrusted"));
        QVERIFY(f.log->contains(R"(🔐 receiveSyncChanges to_device=0 changed=1 left=1 otk={"signed_curve25519":7} fallback=nil)"));
        QVERIFY(f.log->contains("🔑 device-list change: changed=[@b:s] left=[@c:s] → will re-query keys + re-key these users"));

        // The device lists and key counts stay in the frame. Only the position and the fallback
        // types are added, and only these are compared again.
        frame.pos = "p9";
        frame.unusedFallbackKeyTypes = QStringList{"signed_curve25519"};
        QVERIFY(awaitOutcome(finished(crypto->receiveSyncChanges(frame))).succeeded());
        const QJsonObject later = QJsonDocument::fromJson(rooms->syncedChanges).object();
        QCOMPARE(later.value("unused_fallback_key_types").toArray(), QJsonArray{"signed_curve25519"});
        QCOMPARE(later.value("next_batch_token").toString(), QStringLiteral("p9"));
    }

    // The frame holds what would otherwise be worth a line, a changed device list and a decrypted
    // room key, so an empty log shows that the switch silences both.
    void withoutVerboseLoggingAQuietIntakeWritesNothing()
    {
        qputenv("KESTREL9_VERBOSE", "0");
        const auto crypto = engine();
        GatewaySync frame;
        frame.deviceLists.changed = QStringList{"@b:s"};
        rooms->syncAnswer = R"({"to_device_events":[{"state":"decrypted","event":{"type":"m.room_key","sender":"@b:s"}}]})";
        frame.toDevice.eventsJSON = R"({"events":[{"type":"m.room.encrypted","sender":"@b:s","content":{}}]})";
        // One event goes in and the scripted answer holds one decrypted event, so the batch gives
        // no cause for the warning about nothing being decrypted.
        frame.toDevice.count = 1;
        QVERIFY(awaitOutcome(finished(crypto->receiveSyncChanges(frame))).succeeded());
        // Cleared before the comparison, because a failed QCOMPARE returns at once and would leave
        // the variable set for later tests.
        qunsetenv("KESTREL9_VERBOSE");
        QCOMPARE(f.log->messages(), QStringList{});
    }

    // The "asked" column tells two ways to a false result apart. A member without devices does not
    // stop the round, so the next one is still queried and logged; an engine failure does stop it.
    // The own user is never asked, even when listed twice.
    void reachabilityAsksEachOtherMember_data()
    {
        QTest::addColumn<QStringList>("members");
        QTest::addColumn<bool>("reachable");
        QTest::addColumn<QStringList>("asked");
        QTest::addColumn<QStringList>("lines");
        const QString b = "@b:s";
        const QString c = "@c:s";
        const QString broken = "@broken:s"; // the engine fails for this one
        QTest::newRow("only the own user") << QStringList{own, own} << false << QStringList{} << QStringList{};
        QTest::newRow("nobody") << QStringList{} << false << QStringList{} << QStringList{};
        QTest::newRow("all with devices")
            << QStringList{own, b, c} << true << QStringList{"userDevices:@b:s:0", "userDevices:@c:s:0"}
            << QStringList{"🔑 reachability @b:s devices=[B1,B2]", "🔑 reachability @c:s devices=[C1]"};
        QTest::newRow("first without devices, the next still asked")
            << QStringList{"@empty:s", b} << false << QStringList{"userDevices:@empty:s:0", "userDevices:@b:s:0"}
            << QStringList{"🔑 reachability @empty:s devices=[]", "🔑 reachability @b:s devices=[B1,B2]"};
        QTest::newRow("an engine failure ends it silently")
            << QStringList{broken, b} << false << QStringList{"userDevices:@broken:s:0"} << QStringList{};
    }

    void reachabilityAsksEachOtherMember()
    {
        QFETCH(QStringList, members);
        QFETCH(bool, reachable);
        QFETCH(QStringList, asked);
        QFETCH(QStringList, lines);
        // "@broken:s" is left out on purpose: a user missing from this map makes the scripted
        // lookup throw.
        rooms->devices = {{"@b:s", devicesOf({"B1", "B2"})}, {"@c:s", devicesOf({"C1"})}, {"@empty:s", devicesOf({})}};
        const auto crypto = engine();

        const auto outcome = awaitOutcome(crypto->hasReachableMembers(members, own));
        // The outcome holds a value even in the failure row. A store error counts as "not
        // reachable" and neither reaches the caller nor, as checked below, the crash reports.
        QCOMPARE(outcome.value, std::optional<bool>(reachable));
        QCOMPARE(rooms->callList(), asked);
        QCOMPARE(f.log->startingWith("🔑 reachability"), lines);
        QVERIFY(f.crashReports->reports().isEmpty());
    }

    // "@b:s" is in two rooms and is looked up twice, so no answer is carried over from room to
    // room. "@z:s" is unknown to the script and its lookup throws, which costs only "!three:s" its
    // place in the result. Calls are counted instead of compared in order because a QHash has no
    // fixed iteration order.
    void reachableRoomsAskAgainForEveryRoom()
    {
        rooms->devices = {{"@b:s", devicesOf({"B1"})}};
        const auto crypto = engine();
        const QHash<QString, QStringList> map{{"!one:s", {own, "@b:s"}}, {"!two:s", {"@b:s"}}, {"!three:s", {"@z:s"}}};
        const auto outcome = awaitOutcome(crypto->reachableRooms(map, own));
        QCOMPARE(outcome.value, std::optional<QSet<QString>>(QSet<QString>{"!one:s", "!two:s"}));
        QCOMPARE(rooms->callList().count("userDevices:@b:s:0"), 2);
    }

    // The log line is built from the event, and a field that is missing or not a string becomes
    // "-": a sender_key of 7 is treated like none. An unreadable event still leads to a request,
    // since the key pair comes from the engine.
    void aKeyRequestSendsTheCancellationFirst_data()
    {
        QTest::addColumn<bool>("withCancellation");
        QTest::addColumn<QString>("event");
        QTest::addColumn<QString>("line");
        const QString event = R"({"type":"m.room.encrypted","content":{"session_id":"SESS","sender_key":"KEY"}})";
        QTest::newRow("with a cancellation") << true << event << "🔐 requested room key room=!r:s session=SESS sender_key=KEY";
        QTest::newRow("without one") << false << event << "🔐 requested room key room=!r:s session=SESS sender_key=KEY";
        QTest::newRow("an event without a session")
            << false << R"({"content":{"sender_key":7}})" << "🔐 requested room key room=!r:s session=- sender_key=-";
        QTest::newRow("not JSON") << false << "nope" << "🔐 requested room key room=!r:s session=- sender_key=-";
    }

    void aKeyRequestSendsTheCancellationFirst()
    {
        QFETCH(bool, withCancellation);
        QFETCH(QString, event);
        QFETCH(QString, line);
        const QJsonObject cancellation = ScriptedCryptoMachine::toDevice("cancel-1", "m.room_key_request");
        const QJsonObject request = ScriptedCryptoMachine::toDevice("request-1", "m.room_key_request");
        // Without a cancellation the key is present with a JSON null, not left out.
        rooms->keyPair = QJsonDocument(QJsonObject{{"cancellation", withCancellation ? QJsonValue(cancellation) : QJsonValue()},
                                                   {"key_request", request}})
                             .toJson(QJsonDocument::Compact);
        f.fake->onRequest("PUT", "/_matrix/client/v3/sendToDevice/*",
                          [](const FakeGatewayRequest &) { return FakeGatewayReply::json(200, QJsonObject()); });
        const auto crypto = engine();

        QVERIFY(awaitOutcome(finished(crypto->requestRoomKey(event, room))).succeeded());
        const QStringList expected = withCancellation
            ? QStringList{"PUT /_matrix/client/v3/sendToDevice/m.room_key_request/cancel-1",
                          "PUT /_matrix/client/v3/sendToDevice/m.room_key_request/request-1"}
            : QStringList{"PUT /_matrix/client/v3/sendToDevice/m.room_key_request/request-1"};
        // The last path segment is the request id, so this list shows both which requests went out
        // and in what order.
        QCOMPARE(f.requestPaths(), expected);
        const QStringList marked = withCancellation ? QStringList{"cancel-1", "request-1"} : QStringList{"request-1"};
        // Each request sent is also marked as sent in the engine, in the same order.
        QCOMPARE(f.script->markedIds(), marked);
        QCOMPARE(f.log->startingWith("🔐 requested room key"), QStringList{line});
    }

    // The cancellation gets a 500, so the new request must not follow it. One path in the list
    // means that only the first of the two was tried.
    void aFailedCancellationKeepsTheRequestBack()
    {
        rooms->keyPair = QJsonDocument(QJsonObject{{"cancellation", ScriptedCryptoMachine::toDevice("cancel-1")},
                                                   {"key_request", ScriptedCryptoMachine::toDevice("request-1")}})
                             .toJson(QJsonDocument::Compact);
        f.fake->onRequest("PUT", "/_matrix/client/v3/sendToDevice/*",
                          [](const FakeGatewayRequest &) { return FakeGatewayReply::json(500, QJsonObject()); });
        const auto crypto = engine();

        const auto outcome = awaitOutcome(finished(crypto->requestRoomKey("{}", room)));
        QCOMPARE(outcome.errorRendering(), AppError::httpStatus(500).rendering());
        QCOMPARE(f.requestPaths().size(), 1);
        // The line speaks of a request that was made, so a failure before it must leave it
        // unwritten.
        QVERIFY(f.log->startingWith("🔐 requested room key").isEmpty());
    }

    // The room key has been shared and encrypt() has answered by the time the answer proves
    // unreadable. The error is a Decode error, and no PUT carries the broken content.
    void unreadableEncryptedContentIsNotSent()
    {
        rooms->encrypted = "not json";
        const auto crypto = engine();
        const auto outcome = awaitOutcome(sendTo(*crypto, room, text("hi"), "T1"));
        QVERIFY(outcome.error);
        QCOMPARE(outcome.error->kind(), AppError::Kind::Decode);
        QCOMPARE(f.requestPaths(), QStringList{});
    }

    void contentJsonCannotHoldIsNotSent()
    {
        const auto crypto = engine();
        // JSON has no notation for infinity, so this content cannot be written out faithfully. It
        // has to be refused before encryption, or a different message from the one asked for would
        // be sent.
        const QJsonObject content{{"msgtype", "m.text"}, {"body", "hi"}, {"n", std::numeric_limits<double>::infinity()}};
        const auto outcome = awaitOutcome(sendTo(*crypto, room, content, "T1"));
        QCOMPARE(outcome.errorRendering(), AppError::encode("crypto JSON serialization failed").rendering());
        QVERIFY(!rooms->callList().contains("encrypt:!r:s"));
        QCOMPARE(f.requestPaths(), QStringList{});
    }

    // The extra fields are laid over the engine's answer: "algorithm" occurs in both and ends as
    // "custom", "ciphertext" and "session_id" stay the engine's, and "kestrel9.push" is added. The
    // transaction id uses every punctuation mark that URLs leave unreserved, so it must appear in
    // the path unescaped.
    void unencryptedFieldsWinOverTheEnginesOwn()
    {
        f.fake->onRequest("PUT", "/_matrix/client/v3/rooms/*", [](const FakeGatewayRequest &) {
            return FakeGatewayReply::json(200, QJsonObject{{"event_id", "$e1"}});
        });
        const auto crypto = engine();
        const auto outcome = awaitOutcome(sendTo(*crypto, room, text("hi"), "tx-1_a.b~c",
                                                 QJsonObject{{"algorithm", "custom"}, {"kestrel9.push", false}}));
        // The outer optional says whether the task ended with a value, the inner one whether the
        // server gave an event id.
        QCOMPARE(outcome.value, std::optional<std::optional<QString>>(QStringLiteral("$e1")));
        QCOMPARE(f.requestPaths(), QStringList{sendPrefix + "tx-1_a.b~c"});
        const QJsonObject body = f.fake->requests().first().body.value_or(QJsonObject());
        QCOMPARE(body, (QJsonObject{{"algorithm", "custom"}, {"ciphertext", "CIPHER"}, {"session_id", "S1"},
                                    {"kestrel9.push", false}}));
        QVERIFY(f.log->contains("🔐 sent encrypted to !r:s → event_id=$e1"));
    }

    // Sends to one room take turns from the key claim through the PUT; other rooms go on meanwhile.
    void sendsToOneRoomTakeTurns()
    {
        // From here on a request stays unanswered until respond() is called with its id, which
        // freezes a send at its PUT for as long as the test wants.
        f.fake->holdRequests();
        const auto crypto = engine();

        QCoro::Task<std::optional<QString>> first = sendTo(*crypto, "!one:s", text("1"), "T1");
        // The first send now holds the turn for "!one:s". Starting the second any earlier would
        // leave open which of them came first.
        QVERIFY(waitUntil([&] { return f.fake->requests().size() == 1; }));
        QCoro::Task<std::optional<QString>> second = sendTo(*crypto, "!one:s", text("2"), "T2");
        QCoro::Task<std::optional<QString>> other = sendTo(*crypto, "!two:s", text("3"), "T3");
        QVERIFY(waitUntil([&] { return f.fake->requests().size() == 2; }));
        // Three sends are under way, but only two sets of engine calls exist. The second send to
        // "!one:s" has not even asked for missing sessions, while "!two:s" has got as far as its
        // PUT.
        QCOMPARE(rooms->callList(), (QStringList{"missingSessions", "shareRoomKey:!one:s", "encrypt:!one:s",
                                                 "missingSessions", "shareRoomKey:!two:s", "encrypt:!two:s"}));

        for (const FakeGatewayRequest &request : f.fake->requests())
            QVERIFY(f.fake->respond(request.id, 200, QJsonObject{{"event_id", "$" + request.path.section('/', -1)}}));
        // The second send is awaited last: its PUT exists only after the first has finished and
        // still needs an answer of its own, so awaiting it here would never end.
        QCOMPARE(awaitOutcome(std::move(first)).value, std::optional<std::optional<QString>>(QStringLiteral("$T1")));
        QCOMPARE(awaitOutcome(std::move(other)).value, std::optional<std::optional<QString>>(QStringLiteral("$T3")));
        QVERIFY(waitUntil([&] { return f.fake->requests().size() == 3; }));
        QVERIFY(f.fake->respond(f.fake->requests().last().id, 200, QJsonObject{{"event_id", "$T2"}}));
        QCOMPARE(awaitOutcome(std::move(second)).value, std::optional<std::optional<QString>>(QStringLiteral("$T2")));
        // The first six calls were checked above; what follows is the second send going through
        // the whole sequence.
        QCOMPARE(rooms->callList().mid(6), (QStringList{"missingSessions", "shareRoomKey:!one:s", "encrypt:!one:s"}));
    }

    // A failed send lets the next one to the same room through.
    void aFailedSendFreesTheRoom()
    {
        // Only the path ending in "/T1" fails, so the two sends differ in nothing but their
        // transaction id and text.
        f.fake->onRequest("PUT", "/_matrix/client/v3/rooms/*", [](const FakeGatewayRequest &request) {
            return request.path.endsWith("/T1") ? FakeGatewayReply::json(500, QJsonObject())
                                                : FakeGatewayReply::json(200, QJsonObject{{"event_id", "$ok"}});
        });
        const auto crypto = engine();
        QCoro::Task<std::optional<QString>> first = sendTo(*crypto, room, text("1"), "T1");
        // Started before the first is awaited, so it queues behind a send that is about to fail.
        // If the turn were given back on success only, this task would hang.
        QCoro::Task<std::optional<QString>> second = sendTo(*crypto, room, text("2"), "T2");
        QCOMPARE(awaitOutcome(std::move(first)).errorRendering(), AppError::httpStatus(500).rendering());
        QCOMPARE(awaitOutcome(std::move(second)).value, std::optional<std::optional<QString>>(QStringLiteral("$ok")));
    }
};

// Runs the tests on a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestCryptoEngineRoomCalls)
#include "tst_cryptoengineroomcalls.moc"
