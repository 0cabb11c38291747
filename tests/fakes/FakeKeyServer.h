#pragma once

#include "FakeGateway.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

// The homeserver behind one or more fake gateways, in memory, for end-to-end encryption tests:
// the key endpoints (upload, query, claim, signatures), to-device delivery and room sends. Each
// attached gateway is one signed-in device; what the server queues for a device (to-device
// messages, device-list changes, its key counts, new events of its rooms) goes into that device's
// next sync frame.
//
//   FakeKeyServer server;
//   server.attach(*gatewayA, "@a:s", "ADEV");
//   server.attach(*gatewayB, "@b:s", "BDEV");
//   server.setRoomMembers("!r:s", {"@a:s", "@b:s"});
//   ... engine A sends ...
//   GatewaySync sync = GatewaySync::parseGatewaySync(server.nextSyncFrame("@b:s", "BDEV"));
//
// Sends are idempotent per device and transaction id, as on a homeserver. A "sync_ack" from a
// device's connection drops the to-device events up to its "to_device_pos"; a "sync_start"
// delivers again, from its "to_device_pos", those not acknowledged.
class FakeKeyServer : public QObject
{
public:
    static inline const QString clientPrefix = QStringLiteral("/_matrix/client/v3/");

    explicit FakeKeyServer(QObject *parent = nullptr);
    ~FakeKeyServer() override;

    // Serves `gateway` as the device `userId`/`deviceId`: its "auth" is answered for that device,
    // and its key, to-device and room-send requests are answered here. Handlers the test puts on
    // the gateway afterwards take precedence over these.
    void attach(FakeGateway &gateway, const QString &userId, const QString &deviceId);
    // Whose sync frames carry the room's events.
    void setRoomMembers(const QString &roomId, const QStringList &userIds);

    // The next "sync" frame for the device ({"t": "sync", "pos", "to_device_pos", "rooms",
    // "extensions"}); what it carries counts as delivered. One-time-key counts and unused fallback
    // key types are only in it when they changed since the device's previous frame (always in the
    // first), as a sliding-sync gateway does.
    QJsonObject nextSyncFrame(const QString &userId, const QString &deviceId);
    // Sends that frame on the device's gateway connection; false when there is none.
    bool pushSync(const QString &userId, const QString &deviceId);

    // The room's events in the order they were sent, as frames carry them to other devices.
    QList<QJsonObject> timeline(const QString &roomId) const;
    // To-device events the device has not been handed yet.
    QList<QJsonObject> undeliveredToDevice(const QString &userId, const QString &deviceId) const;
    // The device's uploaded one-time keys not yet claimed.
    int oneTimeKeyCount(const QString &userId, const QString &deviceId) const;
    // The devices that uploaded device keys for the user, sorted.
    QStringList deviceIds(const QString &userId) const;

private:
    struct QueuedToDevice {
        qint64 position = 0;
        QJsonObject event;
    };

    struct Device {
        QString userId;
        QString deviceId;
        QPointer<FakeGateway> gateway;
        std::optional<QJsonObject> deviceKeys;
        QMap<QString, QJsonValue> oneTimeKeys;   // "algorithm:key id" → signed key
        std::optional<QPair<QString, QJsonValue>> fallbackKey; // "algorithm:key id" → signed key
        bool fallbackUsed = false;
        QList<QueuedToDevice> toDevice;          // not yet acknowledged
        qint64 nextToDevicePosition = 1;
        qint64 deliveredUpTo = 0;                // to-device position handed out last
        QSet<QString> changedUsers;              // device lists changed since the last frame
        QHash<QString, int> deliveredEvents;     // room → number of its events handed out
        std::optional<QJsonObject> reportedCounts;
        std::optional<QStringList> reportedFallback;
        int frames = 0;
        QHash<QString, QString> sentTransactions; // "path" → answer event id ("" for to-device)
    };

    static QString address(const QString &userId, const QString &deviceId) { return userId + QLatin1Char('|') + deviceId; }
    FakeGatewayReply handle(const QString &deviceAddress, const FakeGatewayRequest &request);
    FakeGatewayReply upload(Device &device, const QJsonObject &body);
    FakeGatewayReply query(const QJsonObject &body) const;
    FakeGatewayReply claim(const QJsonObject &body);
    FakeGatewayReply sendToDevice(Device &sender, const QString &eventType, const QString &transactionId,
                                  const QJsonObject &body);
    FakeGatewayReply sendRoomEvent(Device &sender, const QString &roomId, const QString &eventType,
                                   const QString &transactionId, const QJsonObject &content);
    void acknowledge(const QString &deviceAddress, const QJsonObject &frame);
    void restart(const QString &deviceAddress, const QJsonObject &frame);
    QJsonObject oneTimeKeyCounts(const Device &device) const;

    // One event of a room: as every device sees it, and who sent it under which transaction.
    struct RoomEvent {
        QJsonObject event;
        QString senderAddress;
        QString transactionId;
    };

    QMap<QString, Device> m_devices; // address → device
    QHash<QString, QStringList> m_roomMembers;
    QHash<QString, QList<RoomEvent>> m_timelines;
    qint64 m_nextEvent = 1;
};
