/*
 * Builds the body that opens a sync: one list named "all" with a fixed room range and a fixed set
 * of state events, and four extensions that are each just switched on. Only the timeline limit
 * differs between calls.
 */
#include "protocol/SyncRequest.h"

#include <QJsonArray>

QJsonObject SyncRequest::makeSyncRequestBody(qint64 timelineLimit)
{
    // One required-state entry is a pair of event type and state key: "" picks the event with the
    // empty key, "*" picks every key, as members need with one event per user.
    const auto pair = [](const char *type, const char *stateKey) {
        return QJsonArray{QLatin1String(type), QLatin1String(stateKey)};
    };
    const QJsonObject enabled{{QStringLiteral("enabled"), true}};
    // Not QJsonArray{QJsonArray{0, 199}}: some compilers read that as a copy of the inner array.
    QJsonArray ranges;
    // Both ends of a range are inclusive, so 0 to 199 asks for up to 200 rooms.
    ranges.append(QJsonArray{0, 199});
    const QJsonObject all{
        {QStringLiteral("ranges"), ranges},
        {QStringLiteral("required_state"),
         QJsonArray{
             pair("m.room.create", ""),
             pair("m.room.name", ""),
             pair("m.room.encryption", ""),
             pair("m.room.member", "*"),
             pair("kestrel9.room_kind", ""),
             pair("m.space.child", "*"),
             pair("m.space.parent", "*"),
         }},
        {QStringLiteral("timeline_limit"), timelineLimit},
    };
    return QJsonObject{
        {QStringLiteral("lists"), QJsonObject{{QStringLiteral("all"), all}}},
        {QStringLiteral("extensions"),
         QJsonObject{
             {QStringLiteral("to_device"), enabled},
             {QStringLiteral("e2ee"), enabled},
             {QStringLiteral("account_data"), enabled},
             {QStringLiteral("receipts"), enabled},
         }},
    };
}
