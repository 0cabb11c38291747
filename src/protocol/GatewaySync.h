#pragma once

#include "protocol/ReadReceipt.h"
#include "protocol/SyncDeviceLists.h"
#include "protocol/SyncRoom.h"
#include "protocol/ToDeviceBatch.h"

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

// One decoded "sync" frame. Decoding never fails: every malformed part takes its default, so
// one bad room, event or extension never costs the rest of the frame.
struct GatewaySync {
    std::optional<QString> pos;
    std::optional<QString> toDevicePos;
    QList<SyncRoom> rooms;                           // order carries no meaning
    ToDeviceBatch toDevice;
    SyncDeviceLists deviceLists = SyncDeviceLists::empty();
    QMap<QString, qint32> oneTimeKeyCounts;
    std::optional<QStringList> unusedFallbackKeyTypes; // absent: not reported
    QList<ReadReceipt> receipts;                     // order carries no meaning
    std::optional<QStringList> pinnedRoomIds;        // absent: the frame says nothing about pins
    std::optional<QStringList> mutedRoomIds;         // absent: the frame says nothing about mutes

    // `frame` is the whole frame object; "t" and unknown keys are ignored.
    static GatewaySync parseGatewaySync(const QJsonObject &frame);

    // The "e2ee" extension's "device_one_time_keys_count": entries that read as integers, clamped
    // to the signed 32-bit range the engine takes.
    static QMap<QString, qint32> parseOneTimeKeyCounts(const QJsonValue &e2ee);
};
