/*
 * Converts JSON event objects into SyncEvent values, singly or as a list. Besides the picked-out
 * fields, each event carries its whole object as compact JSON, written anew from the parsed form,
 * so spacing and key order may differ from what arrived.
 */
#include "protocol/SyncEvent.h"

#include "protocol/LenientJson.h"

#include <QJsonDocument>

std::optional<SyncEvent> SyncEvent::parseSyncEvent(const QJsonObject &object)
{
    if (object.isEmpty())
        return std::nullopt;
    // The type is the one required field; the others are left absent when missing or malformed.
    const auto type = LenientJson::string(object, QLatin1String("type"));
    if (!type)
        return std::nullopt;

    SyncEvent event;
    event.type = *type;
    event.eventId = LenientJson::string(object, QLatin1String("event_id"));
    event.sender = LenientJson::string(object, QLatin1String("sender"));
    event.stateKey = LenientJson::string(object, QLatin1String("state_key"));
    // Accepts a digit string as well as a number.
    event.originServerTs = LenientJson::jsonInteger(object.value(QLatin1String("origin_server_ts")));
    if (const auto unsignedData = LenientJson::object(object, QLatin1String("unsigned")))
        event.transactionId = LenientJson::string(*unsignedData, QLatin1String("transaction_id"));
    // Qt's writer cannot fail on a parsed object: a lone surrogate is written as a \u escape,
    // so the text is always UTF-8.
    event.rawJSON = QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
    return event;
}

QList<SyncEvent> SyncEvent::parseSyncEvents(const QJsonValue &value)
{
    const auto objects = LenientJson::listOfObjects(value);
    if (!objects)
        return {};
    QList<SyncEvent> events;
    events.reserve(objects->size());
    // An object without a type is dropped alone, whereas a non-object element has already emptied
    // the whole list above.
    for (const QJsonObject &object : *objects) {
        if (auto event = parseSyncEvent(object))
            events.append(std::move(*event));
    }
    return events;
}
