// The client against a real homeserver and an independent end-to-end encryption implementation:
// the local stack (tests/e2e/stack.sh) with its test gateway, test registrar and plug-in peer.
// The tests run in order on one stack and one paired device; each builds on the one before.

#include "E2eDriver.h"
#include "StackTestCase.h"

#include "core/AppError.h"
#include "core/WireConstants.h"
#include "gateway/GatewayClient.h"
#include "gateway/MatrixPairing.h"
#include "session/CryptoEngine.h"

#include "AwaitTask.h"
#include "TaskOutcome.h"
#include "WaitUntil.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QtTest>

#include <memory>

namespace {

// Waits for something to cross the homeserver and the peer: generous, never expected to run out.
constexpr int crossingTimeoutMs = 60'000;

// The name the session itself gives its device when it redeems a code.
const QString deviceName = clientDeviceName;

// The whole body has to match, and neither the sender nor the position in the list counts. A wait
// on this function is therefore met by an older message with the same text, so each text waited
// for must be new to its room.
bool hasBody(const QList<IntakeMessage> &messages, const QString &body)
{
    return std::any_of(messages.begin(), messages.end(), [&](const IntakeMessage &m) {
        return m.content.value(QStringLiteral("body")).toString() == body;
    });
}

// Searches from the back of the list, so the list must be in order of arrival for the result to be
// the newest message. Gives nullopt when nothing matches, which is the normal answer while a wait
// is still polling.
std::optional<IntakeMessage> lastWithMsgtype(const QList<IntakeMessage> &messages, const QString &msgtype,
                                             const QString &command = {})
{
    for (auto message = messages.rbegin(); message != messages.rend(); ++message) {
        if (message->content.value(QStringLiteral("msgtype")).toString() != msgtype)
            continue;
        // An empty `command` turns this filter off. The lookup of pairing statuses relies on that,
        // as it passes a msgtype alone.
        if (!command.isEmpty() && message->content.value(QStringLiteral("command")).toString() != command)
            continue;
        // A copy is returned, so the result stays valid after the caller's list, often a
        // temporary, is gone.
        return *message;
    }
    return std::nullopt;
}

} // namespace

// Qt Test runs the private slots in the order they are declared, so moving a test changes what the
// later ones find. The helpers stand under plain `private` so that they are not run as tests.
class TestE2eStack : public StackTestCase
{
    Q_OBJECT

public:
    using StackTestCase::StackTestCase;

private slots:
    void initTestCase()
    {
        // When the stack does not start, `m_driver` stays null. cleanupTestCase copes with that,
        // since resetting an empty pointer does nothing.
        if (!startStack())
            return;
        m_driver = std::make_unique<E2eDriver>();
    }

    void cleanupTestCase()
    {
        // The session goes before the stack it talks to. The other way round, a live session would
        // be left facing stopped servers.
        m_driver.reset();
        stopStack();
    }

    // Redeeming uses a code up, so this test asks for a fresh one and leaves `m_state.code`
    // unspent for the session's own pairing in the next test.
    void pairingCodesRedeemOnceAtTheRegistrar()
    {
        const QString code = awaitTask(m_stack.newCode());
        const MatrixPairing::Credentials credentials = awaitTask(
            MatrixPairing::redeemPairingCode(code, deviceName, m_state.registrar.toString()));
        QCOMPARE(credentials.userId, m_state.person);
        QCOMPARE(credentials.gatewayUrl, m_state.gatewayWebSocketUrl);
        QVERIFY(!credentials.deviceId.isEmpty());
        QVERIFY(!credentials.accessToken.isEmpty());

        // A failure is the expected result here, so awaitOutcome is used to get the error as a
        // value that can be examined.
        const auto again = awaitOutcome(
            MatrixPairing::redeemPairingCode(code, deviceName, m_state.registrar.toString()));
        // Must come before the message is compared: a failed QVERIFY2 leaves the test, so the next
        // line does not dereference a missing error.
        QVERIFY2(again.error, qPrintable(again.errorRendering()));
        QCOMPARE(again.error->userMessage(),
                 QStringLiteral("This pairing code was already used — generate a new one."));

        // Codes are made at random; this one was never handed out unless by a one-in-a-million chance.
        const QString unknown = code == QLatin1String("000000") ? QStringLiteral("000001") : QStringLiteral("000000");
        // The guess is 000000, or 000001 if the code just spent happens to be 000000. It thus
        // differs from the spent code, which would be refused with the "already used" message
        // instead.
        const auto refused = awaitOutcome(
            MatrixPairing::redeemPairingCode(unknown, deviceName, m_state.registrar.toString()));
        QVERIFY2(refused.error, qPrintable(refused.errorRendering()));
        QCOMPARE(refused.error->userMessage(), QStringLiteral("Invalid pairing code."));
    }

    void sessionPairsConnectsAndItsKeysReachTheHomeserver()
    {
        // Spends `m_state.code` and opens the one session that the following tests share, up to
        // the last test, which makes a client of its own.
        awaitTask(m_driver->pair(m_state.code), crossingTimeoutMs);
        SessionHandle &session = m_driver->session();
        QVERIFY(session.isConnected());
        QCOMPARE(session.userId(), m_state.person);

        // The independent peer finds the device with valid, self-signed keys on the homeserver.
        QUrl devices = m_state.peer;
        // `devices` is a copy of the peer's base address, so setting the path and query leaves
        // `m_state.peer` as it was for the other tests.
        devices.setPath(QStringLiteral("/devices"));
        // The user id is percent-encoded so that none of its characters can be read as query
        // syntax: "@a:b" is sent as "%40a%3Ab".
        devices.setQuery(QStringLiteral("user_id=") + QString::fromUtf8(QUrl::toPercentEncoding(m_state.person)));
        const QJsonObject answer = awaitTask(m_stack.call("GET", devices));
        QStringList deviceIds;
        for (const QJsonValue &device : answer.value(QStringLiteral("devices")).toArray())
            deviceIds.append(device.toObject().value(QStringLiteral("device_id")).toString());
        // Looks for the device among the others rather than expecting it alone, because the code
        // redeemed in the test before also gave this person a device.
        QVERIFY2(deviceIds.contains(session.deviceId()), qPrintable(deviceIds.join(',')));
    }

    void syncFramesCarryThePluginsInvitations()
    {
        const FrameIntake &intake = m_driver->intake();
        // Seen as the plug-in's invitation (the session may have joined it since).
        const auto invited = [&](const QString &roomId) {
            // A room not seen yet is looked up as a default record, whose inviter is not the
            // plug-in, so the wait simply goes on.
            return intake.rooms().value(roomId).inviter == m_state.plugin;
        };
        QVERIFY(waitUntil([&] { return invited(m_state.controlRoomId) && invited(m_state.sessionRoomIds.first()); },
                          crossingTimeoutMs));
        // Compared as an optional, so a room that came without a kind fails here instead of
        // passing as an empty text.
        QCOMPARE(intake.rooms().value(m_state.controlRoomId).kind, std::optional<QString>(QStringLiteral("control")));
        QVERIFY(intake.rooms().value(m_state.controlRoomId).encrypted);
        QVERIFY2(intake.failures().isEmpty(), qPrintable(intake.failures().join('\n')));

        // Each frame taken is acknowledged, and the gateway polls on only from acknowledged positions.
        const QString deviceId = m_driver->session().deviceId();
        // Polled because a frame may be taken before its acknowledgement shows at the gateway: 4
        // taken against 3 acknowledged just means waiting on. Requiring `acks > 0` keeps 0 == 0
        // from passing. The acks are those of the latest connection alone, so this check belongs
        // before the test that drops the socket.
        QVERIFY(waitUntil(
            [&] {
                const int acks = int(connectionStatus(deviceId).value(QStringLiteral("acks")).toArray().size());
                return acks > 0 && acks == intake.framesTaken();
            },
            crossingTimeoutMs));
    }

    void theSessionJoinsThePluginsInvitationsAndSetupBecomesReady()
    {
        // The session's state intake joins the invitations of the plug-in (same homeserver).
        const auto joined = [&](const QString &roomId) {
            // One copy of the room is taken, so all three conditions are judged on the same state.
            const IntakeRoom room = m_driver->intake().rooms().value(roomId);
            return room.joined && room.members.contains(m_state.person) && room.members.contains(m_state.plugin);
        };
        // Both members have to be known before going on, because the pump below queries keys for
        // the members taken in by then.
        QVERIFY(waitUntil([&] { return joined(m_state.controlRoomId) && joined(m_state.sessionRoomIds.first()); },
                          crossingTimeoutMs));

        // The keys query for the members the intake tracked goes out with a pump (the session's
        // own pump after each frame comes with its timeline intake); the next frame's
        // reachability then opens the workspace gate.
        QCoro::Task<> pumping = m_driver->session().engine()->pump();
        // A QCoro task can be moved but not copied, so it is handed over with std::move and
        // `pumping` is not used again.
        awaitTask(std::move(pumping), crossingTimeoutMs);
        SessionHandle &session = m_driver->session();
        QVERIFY2(waitUntil([&] { return session.setupPhase() == QLatin1String("Ready"); }, crossingTimeoutMs),
                 qPrintable(session.setupPhase()));
        QCOMPARE(session.controlRoomId(), std::optional<QString>(m_state.controlRoomId));
    }

    void textRoundTripsThroughTheIndependentPeer()
    {
        // This test sends nothing into the control room itself. It is prepared here for the later
        // tests, whose `command` helper sends into it without preparing it.
        joinAndPrepare(m_state.controlRoomId);
        const QString sessionRoom = m_state.sessionRoomIds.first();
        joinAndPrepare(sessionRoom);

        // The event id is kept so that the peer's record can be searched for this very event and
        // not just for the same text.
        const QString eventId = awaitTask(m_driver->sendText(sessionRoom, QStringLiteral("hello")), crossingTimeoutMs);
        QVERIFY(eventId.startsWith('$'));

        // The peer decrypted it (its reply echoes the text), and the driver decrypted the reply.
        QVERIFY2(waitUntil(
                     [&] {
                         return hasBody(m_driver->messagesFrom(sessionRoom, m_state.plugin),
                                        QStringLiteral("echo: hello"));
                     },
                     crossingTimeoutMs),
                 qPrintable(QStringLiteral("held back: %1").arg(m_driver->intake().heldBack())));
        const QList<IntakeMessage> replies = m_driver->messagesFrom(sessionRoom, m_state.plugin);
        // The wait above has found the echo, so the list is not empty. The last entry is the echo
        // as long as the plug-in has sent nothing else into this room since.
        QVERIFY(replies.last().encrypted);
        // The peer's room key came as a to-device event through the sync's extension.
        QVERIFY(m_driver->intake().toDeviceEventsTaken() > 0);
        QVERIFY2(m_driver->intake().failures().isEmpty(), qPrintable(m_driver->intake().failures().join('\n')));

        const QJsonObject peer = awaitTask(m_stack.peerState());
        bool peerDecrypted = false;
        for (const QJsonValue &value : peer.value(QStringLiteral("received")).toArray()) {
            const QJsonObject received = value.toObject();
            // A single entry has to meet all three conditions. One with the right id but not
            // marked as encrypted adds nothing, and neither does an encrypted "hello" under
            // another id.
            peerDecrypted |= received.value(QStringLiteral("event_id")).toString() == eventId
                && received.value(QStringLiteral("encrypted")).toBool()
                && received.value(QStringLiteral("content")).toObject().value(QStringLiteral("body")).toString()
                    == QLatin1String("hello");
        }
        QVERIFY(peerDecrypted);
    }

    void sessionCommandsAreAnsweredInTheControlRoom()
    {
        const QJsonObject created = command({{QStringLiteral("command"), QStringLiteral("session.new")},
                                             {QStringLiteral("agent_id"), QStringLiteral("main")},
                                             {QStringLiteral("title"), QStringLiteral("From the driver")}});
        // `command` gives an empty object when no answer comes in time. The missing "ok" then
        // reads as false and the test stops here.
        QCOMPARE(created.value(QStringLiteral("ok")).toBool(), true);
        const QString newRoom = created.value(QStringLiteral("room_id")).toString();
        QVERIFY(!newRoom.isEmpty());
        // Seen as the plug-in's invitation (which the session joins by itself).
        QVERIFY(waitUntil([&] { return m_driver->intake().rooms().value(newRoom).inviter == m_state.plugin; },
                          crossingTimeoutMs));
        // Read without a wait of its own, so the name has to be known as soon as the inviter is.
        QCOMPARE(m_driver->intake().rooms().value(newRoom).name,
                 std::optional<QString>(QStringLiteral("From the driver")));
        // Returns only with the plug-in listed as a member. That gives the last wait of this test
        // its meaning: without it, the plug-in's absence could be true before the session is
        // deleted.
        joinAndPrepare(newRoom);

        const QJsonObject renamed = command({{QStringLiteral("command"), QStringLiteral("session.rename")},
                                             {QStringLiteral("room_id"), newRoom},
                                             {QStringLiteral("title"), QStringLiteral("Renamed")}});
        QCOMPARE(renamed.value(QStringLiteral("ok")).toBool(), true);
        QVERIFY(waitUntil([&] { return m_driver->intake().rooms().value(newRoom).name == QStringLiteral("Renamed"); },
                          crossingTimeoutMs));

        const QJsonObject deleted = command(
            {{QStringLiteral("command"), QStringLiteral("session.delete")}, {QStringLiteral("room_id"), newRoom}});
        QCOMPARE(deleted.value(QStringLiteral("ok")).toBool(), true);
        QCOMPARE(deleted.value(QStringLiteral("room_id")).toString(), newRoom);
        // The plug-in leaves the deleted session's room.
        QVERIFY(waitUntil([&] { return !m_driver->intake().rooms().value(newRoom).members.contains(m_state.plugin); },
                          crossingTimeoutMs));
    }

    // The code travels from the plug-in through the control room, is redeemed at the registrar,
    // and the outcome comes back as a status message in the control room. `pair_id` ties that
    // status to this start.
    void devicePairingCompletesWhenTheCodeIsRedeemed()
    {
        const QJsonObject started = command({{QStringLiteral("command"), QStringLiteral("device.pair_start")}});
        const QString code = started.value(QStringLiteral("code")).toString();
        const QString pairId = started.value(QStringLiteral("pair_id")).toString();
        // The code is handled as text because leading zeros count: "000123" passes, while "123"
        // would not.
        QVERIFY2(QRegularExpression(QStringLiteral("^[0-9]{6}$")).match(code).hasMatch(), qPrintable(code));
        QVERIFY(!pairId.isEmpty());

        // The credentials are dropped on purpose: redeeming alone has to complete the pairing,
        // without the new device ever connecting.
        awaitTask(MatrixPairing::redeemPairingCode(code, deviceName, m_state.registrar.toString()));
        QVERIFY(waitUntil(
            [&] {
                // Only the newest status is looked at, so any other state or another pairing's id
                // keeps the wait going until "completed" is the latest word.
                const auto status = lastWithMsgtype(m_driver->messagesFrom(m_state.controlRoomId, m_state.plugin),
                                                    QStringLiteral("kestrel9.pair_status"));
                return status && status->content.value(QStringLiteral("pair_id")).toString() == pairId
                    && status->content.value(QStringLiteral("state")).toString() == QLatin1String("completed");
            },
            crossingTimeoutMs));
    }

    // Tests each direction by content. The peer answers the image sent to it with the hash and
    // size of what it decrypted, and the image it sends back is downloaded and compared byte by
    // byte.
    void imagesRoundTripThroughTheMediaRelay()
    {
        const QString room = m_state.sessionRoomIds.first();
        // The bytes are random and no real PNG, whatever the type given with them. The buffer
        // starts uninitialized, so the fill below has to cover all of it.
        QByteArray image(96 * 1024, Qt::Uninitialized);
        // fillRange counts 32-bit words, not bytes: 98304 bytes are 24576 words. A size that is
        // not a multiple of 4 would leave its last bytes unset.
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(image.data()), image.size() / 4);

        awaitTask(m_driver->sendImage(room, image, QStringLiteral("image/png"), QStringLiteral("image.png")),
                  crossingTimeoutMs);
        // Must match the peer's answer to the letter: the hash as 64 lowercase hex digits, then
        // "size=98304".
        const QString expected = QStringLiteral("image sha256=%1 size=%2")
                                     .arg(QString::fromLatin1(
                                         QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex()))
                                     .arg(image.size());
        QVERIFY(waitUntil([&] { return hasBody(m_driver->messagesFrom(room, m_state.plugin), expected); },
                          crossingTimeoutMs));

        QByteArray fromPeer(40 * 1024, Qt::Uninitialized);
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(fromPeer.data()), fromPeer.size() / 4);
        QUrl send = m_state.peer;
        send.setPath(QStringLiteral("/send_image"));
        // The image goes to the peer as base64 because JSON cannot carry raw bytes. The answer's
        // event id is what the wait below looks for.
        const QJsonObject sent = awaitTask(
            m_stack.call("POST", send,
                         QJsonObject{
                             {QStringLiteral("room_id"), room},
                             {QStringLiteral("data_base64"), QString::fromLatin1(fromPeer.toBase64())},
                             {QStringLiteral("mimetype"), QStringLiteral("image/png")},
                             {QStringLiteral("name"), QStringLiteral("peer.png")},
                         }));
        const QString eventId = sent.value(QStringLiteral("event_id")).toString();
        QVERIFY(waitUntil(
            [&] {
                const QList<IntakeMessage> messages = m_driver->messagesFrom(room, m_state.plugin);
                return std::any_of(messages.begin(), messages.end(),
                                   [&](const IntakeMessage &m) { return m.eventId == eventId; });
            },
            crossingTimeoutMs));
        const QList<IntakeMessage> messages = m_driver->messagesFrom(room, m_state.plugin);
        // The wait above has already found this event, so the iterator is used without a test
        // against the end. The list is kept in a local variable because the iterator points into
        // it.
        const auto received = std::find_if(messages.begin(), messages.end(),
                                           [&](const IntakeMessage &m) { return m.eventId == eventId; });
        QVERIFY(received->encrypted);
        QCOMPARE(received->content.value(QStringLiteral("msgtype")).toString(), QStringLiteral("m.image"));
        const QByteArray downloaded = awaitTask(m_driver->downloadImage(received->content), crossingTimeoutMs);
        QCOMPARE(downloaded, fromPeer);
    }

    void aDroppedSocketIsFollowedByAReconnect()
    {
        SessionHandle &session = m_driver->session();
        const QString deviceId = session.deviceId();
        // The id is read before the drop, since the status lookup returns the latest connection
        // and would later give the new one.
        const QJsonValue droppedConnection = connectionStatus(deviceId).value(QStringLiteral("id"));
        // Marks where the history stands before the drop. With 2 states so far, mid(2) starts at
        // the first state that follows it.
        const qsizetype statesBefore = session.connectionStates().size();

        const QJsonObject selector{{QStringLiteral("device_id"), deviceId}};
        awaitTask(m_stack.gatewayControl(QStringLiteral("drop"), selector));
        // The session notices, waits out its first back-off and connects on a new socket.
        QVERIFY(waitUntil(
            [&] {
                // The new states must be exactly these two, in this order. "reconnecting" alone
                // keeps the wait going, and a further state in between would stop it from ever
                // matching.
                return session.connectionStates().mid(statesBefore)
                    == QStringList{QStringLiteral("reconnecting"), QStringLiteral("connected")};
            },
            crossingTimeoutMs));
        // Frames flow again, acknowledged on the new connection.
        QVERIFY(waitUntil(
            [&] {
                // Until the new socket is up, the latest record may still be the dropped one,
                // hence the test on the id. At least one acknowledgement shows that a frame has
                // gone out and been answered on the new socket.
                const QJsonObject latest = connectionStatus(deviceId);
                return latest.value(QStringLiteral("id")) != droppedConnection
                    && latest.value(QStringLiteral("open")).toBool()
                    && !latest.value(QStringLiteral("acks")).toArray().isEmpty();
            },
            crossingTimeoutMs));

        // The conversation goes on with the engine the reconnect opened.
        const QString sessionRoom = m_state.sessionRoomIds.first();
        // The room is not prepared again: sending has to work with what was set up before the
        // socket dropped.
        awaitTask(m_driver->sendText(sessionRoom, QStringLiteral("after the reconnect")), crossingTimeoutMs);
        QVERIFY(waitUntil(
            [&] {
                return hasBody(m_driver->messagesFrom(sessionRoom, m_state.plugin),
                               QStringLiteral("echo: after the reconnect"));
            },
            crossingTimeoutMs));
        QVERIFY2(m_driver->intake().failures().isEmpty(), qPrintable(m_driver->intake().failures().join('\n')));
    }

    // Each fault is set off at the gateway and seen through a callback or the gateway's own
    // record, on a bare GatewayClient without a session above it.
    void faultControlsReachTheClient()
    {
        // A device of its own, so the faults leave the paired session alone.
        const QString code = awaitTask(m_stack.newCode());
        const MatrixPairing::Credentials credentials = awaitTask(
            MatrixPairing::redeemPairingCode(code, deviceName, m_state.registrar.toString()));
        auto client = std::make_shared<GatewayClient>(QUrl(credentials.gatewayUrl), credentials.accessToken,
                                                      GatewayClient::Identity::current());
        QStringList resetCursors;
        int reauthRequests = 0;
        bool closed = false;
        // The callbacks are set before connecting, so nothing the gateway sends early is missed.
        // They only write to locals of this test, which the waits below poll.
        client->onSyncReset = [&](const QStringList &cursors) { resetCursors = cursors; };
        client->onReauthNeeded = [&] { ++reauthRequests; };
        client->onClosed = [&] { closed = true; };
        // This fixed answer is what the gateway has to record after its "ui_ping", as the single
        // entry true in "ui_states".
        client->foregroundStateProvider = [] { return true; };
        const GatewayClient::AuthResult auth = awaitTask(client->connect(), crossingTimeoutMs);
        QCOMPARE(auth.deviceId, credentials.deviceId);
        const QJsonObject selector{{QStringLiteral("device_id"), credentials.deviceId}};

        awaitTask(m_stack.gatewayControl(QStringLiteral("ui_ping"), selector));
        QVERIFY(waitUntil(
            [&] {
                return connectionStatus(credentials.deviceId).value(QStringLiteral("ui_states")).toArray()
                    == QJsonArray{true};
            },
            crossingTimeoutMs));

        awaitTask(m_stack.gatewayControl(QStringLiteral("reauth"), selector));
        QVERIFY(waitUntil([&] { return reauthRequests == 1; }, crossingTimeoutMs));

        // A copy is extended, so `selector` still names only the device when it is used for the
        // drop.
        QJsonObject reset = selector;
        reset.insert(QStringLiteral("cursors"), QJsonArray{QStringLiteral("pos")});
        awaitTask(m_stack.gatewayControl(QStringLiteral("sync_reset"), reset));
        QVERIFY(waitUntil([&] { return resetCursors == QStringList{QStringLiteral("pos")}; }, crossingTimeoutMs));

        // The drop comes last because the steps before it need the socket open.
        awaitTask(m_stack.gatewayControl(QStringLiteral("drop"), selector));
        QVERIFY(waitUntil([&] { return closed; }, crossingTimeoutMs));
        client->closeGateway();
    }

private:
    // The gateway's record of the connection of `deviceId` (the latest one).
    QJsonObject connectionStatus(const QString &deviceId)
    {
        const QJsonObject status = awaitTask(m_stack.gatewayControl(QStringLiteral("status"), {}));
        QJsonObject found;
        for (const QJsonValue &connection : status.value(QStringLiteral("connections")).toArray()) {
            // There is no break, so the last match wins: after a reconnect the device has two
            // records and the later one is returned. Without a match the object stays empty and
            // reads as not open with no acks, so callers that poll go on waiting.
            if (connection.toObject().value(QStringLiteral("device_id")).toString() == deviceId)
                found = connection.toObject();
        }
        return found;
    }

    // The checks in here return from this helper only. After a failure the test counts as failed,
    // but the calling test still runs on.
    void joinAndPrepare(const QString &roomId)
    {
        // Joining a room the session has already joined is fine, as the homeserver answers 200
        // again. The cast is there because QCOMPARE wants the same type on both sides.
        QCOMPARE(awaitTask(m_driver->join(roomId), crossingTimeoutMs), qint64(200));
        QVERIFY(waitUntil(
            [&] {
                const IntakeRoom room = m_driver->intake().rooms().value(roomId);
                return room.joined && room.members.contains(m_state.person) && room.members.contains(m_state.plugin);
            },
            crossingTimeoutMs));
        // Comes after the wait because preparing a room for encryption depends on its members
        // being known.
        awaitTask(m_driver->prepareRoom(roomId), crossingTimeoutMs);
    }

    // Sends a control command and waits for the plug-in's result for it.
    QJsonObject command(const QJsonObject &payload)
    {
        const QString name = payload.value(QStringLiteral("command")).toString();
        // Noted before sending, so that an older result for the same command is not taken for the
        // answer. Results are told apart by command name and event id alone, so two commands of
        // one name must not be under way together.
        const auto previous = lastWithMsgtype(m_driver->messagesFrom(m_state.controlRoomId, m_state.plugin),
                                              QStringLiteral("kestrel9.command_result"), name);
        awaitTask(m_driver->sendCommand(m_state.controlRoomId, payload), crossingTimeoutMs);
        std::optional<IntakeMessage> result;
        // The outcome of the wait is not used, as the check after it tests the same condition
        // again.
        waitUntil(
            [&] {
                result = lastWithMsgtype(m_driver->messagesFrom(m_state.controlRoomId, m_state.plugin),
                                         QStringLiteral("kestrel9.command_result"), name);
                return result && (!previous || result->eventId != previous->eventId);
            },
            crossingTimeoutMs);
        // After a time-out `result` is either empty or still the earlier answer. Both give an
        // empty object, so a stale result is never handed to the caller.
        if (!result || (previous && result->eventId == previous->eventId))
            return {};
        return result->content;
    }

    // Null until initTestCase has started the stack, and released in cleanupTestCase before the
    // stack stops.
    std::unique_ptr<E2eDriver> m_driver;
};

int main(int argc, char **argv)
{
    return StackTestCase::run<TestE2eStack>(argc, argv, QStringLiteral(K9_E2E_STACK_SCRIPT));
}

#include "tst_e2estack.moc"
