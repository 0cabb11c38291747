#pragma once

#include <QJsonValue>
#include <QList>
#include <QString>

// Someone has read a room up to an event (public or private receipt alike).
struct ReadReceipt {
    QString roomId;
    QString userId;
    QString eventId;

    bool operator==(const ReadReceipt &) const = default;

    // From the frame's "receipts" extension. A room's value may be the event-id map itself or
    // wrap it in "content". The order of the list carries no meaning.
    static QList<ReadReceipt> parseReadReceipts(const QJsonValue &receipts);
};
