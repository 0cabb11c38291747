#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

// One Matrix event as the gateway delivered it. The whole event is kept as text because the
// encryption engine and the room models each read it in their own way.
struct SyncEvent {
    QString type;
    std::optional<QString> eventId;
    std::optional<QString> sender;
    std::optional<QString> stateKey;
    std::optional<qint64> originServerTs;
    std::optional<QString> transactionId; // "unsigned" › "transaction_id"
    QString rawJSON;                      // compact JSON of the whole event object

    bool operator==(const SyncEvent &) const = default;

    // None for an empty object or one without a string "type".
    static std::optional<SyncEvent> parseSyncEvent(const QJsonObject &object);
    // The events of a list of objects, in order, without those that yield none; empty when
    // `value` is not an array of objects.
    static QList<SyncEvent> parseSyncEvents(const QJsonValue &value);
};
