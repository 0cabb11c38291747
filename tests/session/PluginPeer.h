#pragma once

// The plug-in's side of an encrypted room in tests: a real engine behind a gateway connection of
// its own, served by the same key server as the session, and the key exchange that lets the two
// devices read each other in a room.

#include "gateway/GatewayClient.h"
#include "protocol/GatewaySync.h"
#include "session/CryptoEngine.h"
#include "session/EngineMachine.h"

#include "AwaitTask.h"
#include "FakeGateway.h"
#include "FakeKeyServer.h"
#include "TaskOutcome.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <memory>

struct PluginDevice {
    std::unique_ptr<FakeGateway> gateway;
    std::shared_ptr<GatewayClient> client;
    std::shared_ptr<CryptoEngine> engine;

    ~PluginDevice()
    {
        if (client)
            client->closeGateway();
    }

    // The device `userId`/`deviceId` signed in on a gateway of its own, its engine's store at
    // `storePath`; none when its gateway does not come up.
    static std::unique_ptr<PluginDevice> open(FakeKeyServer &keys, const QString &userId, const QString &deviceId,
                                              const QString &storePath)
    {
        auto device = std::make_unique<PluginDevice>();
        device->gateway = std::make_unique<FakeGateway>();
        if (!device->gateway->listen())
            return nullptr;
        keys.attach(*device->gateway, userId, deviceId);
        device->client = std::make_shared<GatewayClient>(device->gateway->url(), QStringLiteral("tok-plugin"),
                                                         GatewayClient::Identity{"com.example.plugin", "1.0", "linux", "dev"});
        if (!awaitOutcome(device->client->connect()).succeeded())
            return nullptr;
        device->engine = std::make_shared<CryptoEngine>(userId, deviceId, storePath,
                                                        QByteArray(EngineMachine::storeKeyLength, 'k'), device->client);
        return device;
    }

    // Both engines publish their keys and learn of each other as the members of `roomId`.
    static void meet(FakeKeyServer &keys, const QString &roomId, const QStringList &members,
                     const std::shared_ptr<CryptoEngine> &own, const std::shared_ptr<CryptoEngine> &peer)
    {
        keys.setRoomMembers(roomId, members);
        for (const auto &engine : {own, peer})
            awaitTask(engine->pump(), 60000);
        for (const auto &engine : {own, peer}) {
            awaitTask(engine->markRoomEncrypted(roomId));
            awaitTask(engine->updateTrackedUsers(members));
            awaitTask(engine->pump(), 60000);
        }
    }

    // The clear content of the latest event in `roomId`, as this device (`userId`/`deviceId`)
    // reads it after its next sync.
    QJsonObject readLatest(FakeKeyServer &keys, const QString &userId, const QString &deviceId, const QString &roomId)
    {
        awaitTask(engine->receiveSyncChanges(GatewaySync::parseGatewaySync(keys.nextSyncFrame(userId, deviceId))), 60000);
        const QJsonObject event = keys.timeline(roomId).last();
        const QString text = awaitTask(engine->decrypt(QJsonDocument(event).toJson(QJsonDocument::Compact), roomId));
        return QJsonDocument::fromJson(text.toUtf8()).object().value(QStringLiteral("content")).toObject();
    }
};
