/*
 * Flattens nested receipt maps into a list, one entry per room, event, receipt type and user. The
 * nesting runs from room id to event id to receipt type to user id, and a level of the wrong type
 * is skipped without losing its siblings.
 */
#include "protocol/ReadReceipt.h"

#include "protocol/LenientJson.h"

#include <QJsonObject>

QList<ReadReceipt> ReadReceipt::parseReadReceipts(const QJsonValue &receipts)
{
    const auto extension = LenientJson::object(receipts);
    if (!extension)
        return {};
    const auto rooms = LenientJson::object(*extension, QLatin1String("rooms"));
    if (!rooms)
        return {};

    QList<ReadReceipt> result;
    for (auto room = rooms->constBegin(); room != rooms->constEnd(); ++room) {
        QJsonObject byEvent = room->toObject(); // anything but an object reads as empty
        if (const auto content = LenientJson::object(byEvent, QLatin1String("content")))
            byEvent = *content;
        for (auto event = byEvent.constBegin(); event != byEvent.constEnd(); ++event) {
            // Keys that don't begin with "$" are not taken as event ids and are passed over.
            if (!event.key().startsWith(u'$') || !event->isObject())
                continue;
            const QJsonObject byType = event->toObject();
            for (const QLatin1String receiptType : {QLatin1String("m.read"), QLatin1String("m.read.private")}) {
                const auto users = LenientJson::object(byType, receiptType);
                if (!users)
                    continue;
                // Only the user id is used, whatever its value holds. A user listed under both
                // receipt types gives two equal entries.
                for (auto user = users->constBegin(); user != users->constEnd(); ++user)
                    result.append(ReadReceipt{room.key(), user.key(), event.key()});
            }
        }
    }
    return result;
}
