#pragma once

// What the room bookkeeping tests share: a session whose gateway client is connected to the fake
// gateway, an engine stand-in to put in use, recorders for the log and non-fatal reports, and
// rooms of sync frames written as JSON.

#include "gateway/GatewayClient.h"
#include "protocol/SyncRoom.h"
#include "session/CryptoStoreAccess.h"
#include "session/GatewayConnection.h"
#include "session/MatrixSession.h"
#include "session/RoomDirectory.h"
#include "telemetry/NonFatalReporter.h"

#include "AwaitTask.h"
#include "FakeApplicationActivity.h"
#include "FakeGateway.h"
#include "FakeScreenLockMonitor.h"
#include "LogCapture.h"
#include "RecordingCrashReporting.h"
#include "RoomEngineMachine.h"

#include <QJsonArray>
#include <QJsonObject>

#include <chrono>
#include <memory>

// A room directory that counts the snapshot saves its rebuilds ask for.
class CountingRoomDirectory : public RoomDirectory
{
public:
    using RoomDirectory::RoomDirectory;

    void scheduleRoomSnapshotSave() override { ++snapshotSaves; }

    int snapshotSaves = 0;
};

struct RoomFixture {
    static inline const QString user = QStringLiteral("@u:t");

    std::shared_ptr<RecordingCrashReporting> crashReports = std::make_shared<RecordingCrashReporting>();
    std::chrono::system_clock::time_point reporterNow;
    FakeScreenLockMonitor screen;
    FakeApplicationActivity application{true};
    std::unique_ptr<FakeGateway> gateway;
    std::shared_ptr<GatewayClient> client;
    std::shared_ptr<RoomEngineMachine::Script> engine = std::make_shared<RoomEngineMachine::Script>();
    std::unique_ptr<MatrixSession> session;
    std::unique_ptr<LogCapture> log;
    QString storePath;

    // A session for `user` with a connected gateway client and no engine; `options` may
    // shorten its intervals.
    bool setUp(const QString &home, MatrixSession::Options options = {})
    {
        NonFatalReporter::shared().setClient(crashReports);
        NonFatalReporter::shared().setClock([this] { return reporterNow += std::chrono::hours(2); });
        storePath = home + QStringLiteral("/matrix-crypto");
        engine = std::make_shared<RoomEngineMachine::Script>();
        gateway = std::make_unique<FakeGateway>();
        if (!gateway->listen())
            return false;
        client = std::make_shared<GatewayClient>(gateway->url(), QStringLiteral("tok"),
                                                 GatewayClient::Identity{"com.example.kestrel", "1.0", "macos", "dev"});
        if (!awaitOutcome(client->connect()).succeeded())
            return false;
        options.makeRoomDirectory = [](GatewayConnection &connection, CryptoStoreAccess &cryptoStore) {
            return std::make_unique<CountingRoomDirectory>(connection, cryptoStore);
        };
        session = std::make_unique<MatrixSession>(MatrixSession::PresenceSources{&screen, &application},
                                                  std::move(options));
        session->setUserId(user);
        session->connection().setGateway(client);
        log = std::make_unique<LogCapture>();
        return true;
    }

    void tearDown()
    {
        log.reset();
        session.reset();
        if (client)
            client->closeGateway();
        client.reset();
        gateway.reset();
        crashReports->clear();
    }

    RoomDirectory &directory() { return session->roomDirectory(); }
    int snapshotSaves() { return static_cast<CountingRoomDirectory &>(directory()).snapshotSaves; }

    // Puts the engine stand-in in use.
    void useEngine() { session->cryptoStore().setCrypto(RoomEngineMachine::engine(user, storePath, client, engine)); }

    // Takes `room` through the state intake.
    std::optional<RoomDirectory::RoomFlags> take(const SyncRoom &room)
    {
        return awaitTask(directory().applyRoomState(room));
    }
    std::optional<RoomDirectory::RoomFlags> take(const QString &roomId, const QJsonObject &room)
    {
        return take(SyncRoom::parseSyncRoom(roomId, room));
    }

    // Every frame of `rooms` taken in, then the reachability refresh and the rebuild, as a frame's end does.
    void takeAndRebuild(const QList<QPair<QString, QJsonObject>> &rooms)
    {
        for (const auto &[roomId, room] : rooms)
            take(roomId, room);
        awaitTask(directory().refreshReachability(QStringLiteral("post-sync")));
        directory().rebuildRooms();
    }

    QStringList reportSites() const
    {
        QStringList sites;
        for (const auto &report : crashReports->reports())
            sites.append(report.site());
        return sites;
    }

    static QJsonObject stateEvent(const QString &type, const QJsonObject &content, const QString &stateKey = {},
                                  const QString &sender = QStringLiteral("@p:t"))
    {
        return {{"type", type}, {"state_key", stateKey}, {"sender", sender}, {"content", content}};
    }
    static QJsonObject member(const QString &userId, const QString &membership = QStringLiteral("join"),
                              const QString &sender = {})
    {
        return stateEvent(QStringLiteral("m.room.member"), {{"membership", membership}}, userId,
                          sender.isEmpty() ? userId : sender);
    }
    static QJsonObject encryption()
    {
        return stateEvent(QStringLiteral("m.room.encryption"), {{"algorithm", "m.megolm.v1.aes-sha2"}});
    }
    static QJsonObject kind(const QString &roomKind)
    {
        return stateEvent(QStringLiteral("kestrel9.room_kind"), {{"kind", roomKind}});
    }
    static QJsonObject spaceCreation()
    {
        return stateEvent(QStringLiteral("m.room.create"), {{"type", "m.space"}});
    }
    // A room of a sync frame with `state` as its required state.
    static QJsonObject room(const QJsonArray &state, const QJsonObject &extra = {})
    {
        QJsonObject object = extra;
        object.insert("required_state", state);
        if (!object.contains("timeline"))
            object.insert("timeline", QJsonArray());
        return object;
    }
};
