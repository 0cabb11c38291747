/*
 * Turns one sync frame into a GatewaySync by handing each section to its own parser. The position
 * tokens and rooms come from the frame's top level, the rest from its "extensions" object.
 * Sections are read independently of each other, so their order here does not matter.
 */
#include "protocol/GatewaySync.h"

#include "protocol/LenientJson.h"
#include "protocol/SyncAccountData.h"

#include <algorithm>
#include <limits>

GatewaySync GatewaySync::parseGatewaySync(const QJsonObject &frame)
{
    GatewaySync sync;
    sync.pos = LenientJson::string(frame, QLatin1String("pos"));
    sync.toDevicePos = LenientJson::string(frame, QLatin1String("to_device_pos"));

    // A missing or non-object "extensions" becomes an empty object, so the lookups below need no
    // check of their own.
    const QJsonObject extensions = LenientJson::object(frame, QLatin1String("extensions")).value_or(QJsonObject());
    sync.rooms = SyncRoom::parseSyncRooms(frame.value(QLatin1String("rooms")));
    sync.toDevice = ToDeviceBatch::parseToDeviceBatch(extensions.value(QLatin1String("to_device")));

    const QJsonValue e2ee = extensions.value(QLatin1String("e2ee"));
    sync.deviceLists = SyncDeviceLists::parseDeviceLists(e2ee);
    sync.oneTimeKeyCounts = parseOneTimeKeyCounts(e2ee);
    // Left unset when "e2ee" is not an object, since an unset list means "not reported", which
    // differs from an empty one.
    if (e2ee.isObject())
        sync.unusedFallbackKeyTypes =
            LenientJson::arrayOfStrings(e2ee.toObject().value(QLatin1String("device_unused_fallback_key_types")));

    sync.receipts = ReadReceipt::parseReadReceipts(extensions.value(QLatin1String("receipts")));

    if (const auto accountData = LenientJson::object(extensions, QLatin1String("account_data"))) {
        sync.pinnedRoomIds = SyncAccountData::parsePinnedRoomIds(*accountData);
        sync.mutedRoomIds = SyncAccountData::parseMutedRoomIds(*accountData);
    }
    return sync;
}

QMap<QString, qint32> GatewaySync::parseOneTimeKeyCounts(const QJsonValue &e2ee)
{
    QMap<QString, qint32> counts;
    if (!e2ee.isObject())
        return counts;
    const auto byAlgorithm = LenientJson::object(e2ee.toObject(), QLatin1String("device_one_time_keys_count"));
    if (!byAlgorithm)
        return counts;
    for (auto it = byAlgorithm->constBegin(); it != byAlgorithm->constEnd(); ++it) {
        const auto count = LenientJson::jsonInteger(*it);
        if (!count)
            continue;
        // Clamping comes before the narrowing cast: 3000000000 is stored as 2147483647, where the
        // bare cast would give -1294967296.
        counts.insert(it.key(), static_cast<qint32>(std::clamp<qint64>(*count, std::numeric_limits<qint32>::min(),
                                                                        std::numeric_limits<qint32>::max())));
    }
    return counts;
}
