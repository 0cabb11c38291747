#pragma once

// What the tests of real engines talking to each other share: signed-in devices, each a real
// CryptoEngine on a store of its own behind its own fake gateway connection, meeting through one
// fake key server as they would through a homeserver.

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

#include <QJsonObject>
#include <QList>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

// One signed-in device: its own fake gateway (served by the shared key server), a connected
// gateway client and a real engine.
struct EnginePeer {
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

class EnginePeersFixture
{
public:
    // The room the peers share.
    static inline const QString room = QStringLiteral("!r:s");
    // The path of an encrypted send to it, up to the transaction id.
    static inline const QString sendPrefix = QStringLiteral("/_matrix/client/v3/rooms/%21r%3As/send/m.room.encrypted/");

    TestHome home;
    std::shared_ptr<RecordingCrashReporting> crashReports;
    std::chrono::system_clock::time_point reporterNow;
    std::unique_ptr<FakeKeyServer> server;
    std::unique_ptr<LogCapture> log;
    QList<std::shared_ptr<EnginePeer>> peers;
    int storeSerial = 0;

    // Once per test process.
    void installReporter()
    {
        using namespace std::chrono_literals;
        crashReports = std::make_shared<RecordingCrashReporting>();
        NonFatalReporter::shared().setClient(crashReports);
        // Every test may report the same error again: a clock that jumps past the hourly limit.
        NonFatalReporter::shared().setClock([this] { return reporterNow += 2h; });
    }

    // Before each test: a fresh key server whose room has `members`.
    void start(const QStringList &members)
    {
        qunsetenv("KESTREL9_VERBOSE");
        crashReports->clear();
        server = std::make_unique<FakeKeyServer>();
        server->setRoomMembers(room, members);
        log = std::make_unique<LogCapture>();
    }

    void stop()
    {
        log.reset();
        for (const auto &peer : std::as_const(peers))
            peer->client->closeGateway();
        peers.clear();
        server.reset();
    }

    // A new device of `userId` with a fresh engine; none when its gateway could not be reached.
    // The engine sends through `gateway` when one is given, else through the peer's client.
    std::shared_ptr<EnginePeer> open(const QString &userId, const QString &deviceId,
                                     std::shared_ptr<GatewayRequesting> gateway = nullptr)
    {
        auto peer = std::make_shared<EnginePeer>();
        peer->userId = userId;
        peer->deviceId = deviceId;
        peer->gateway = std::make_unique<FakeGateway>();
        if (!peer->gateway->listen())
            return nullptr;
        server->attach(*peer->gateway, userId, deviceId);
        peer->client = std::make_shared<GatewayClient>(
            peer->gateway->url(), QStringLiteral("tok-") + deviceId,
            GatewayClient::Identity{"com.example.kestrel", "1.0", "macos", "dev"});
        if (!awaitOutcome(peer->client->connect()).succeeded())
            return nullptr;
        const QString store = home.path() + QStringLiteral("/stores/%1-%2").arg(deviceId).arg(++storeSerial);
        peer->engine = std::make_shared<CryptoEngine>(userId, deviceId, store,
                                                      QByteArray(EngineMachine::storeKeyLength, 'k'),
                                                      gateway ? std::move(gateway) : peer->client);
        peers.append(peer);
        return peer;
    }

    // Delivers the device's next sync frame to its engine, as the session's frame intake does.
    GatewaySync sync(EnginePeer &peer)
    {
        const GatewaySync frame = GatewaySync::parseGatewaySync(server->nextSyncFrame(peer.userId, peer.deviceId));
        awaitTask(peer.engine->receiveSyncChanges(frame), 60000);
        return frame;
    }

    // Both publish their keys, learn of the room's members and fetch their devices.
    static void meet(EnginePeer &first, EnginePeer &second, const QStringList &members)
    {
        for (EnginePeer *peer : {&first, &second})
            awaitTask(peer->engine->pump(), 60000);
        for (EnginePeer *peer : {&first, &second}) {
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

    static std::optional<QString> send(EnginePeer &from, const QStringList &recipients, const QJsonObject &content,
                                       const QJsonObject &unencrypted = {},
                                       const std::optional<QString> &transactionId = std::nullopt)
    {
        return awaitTask(from.engine->encryptAndSend(room, recipients, QStringLiteral("m.room.message"), content,
                                                     unencrypted, transactionId),
                         60000);
    }
};
