#pragma once

#include <QJsonValue>
#include <QString>

// A frame's to-device events, kept as the text the encryption engine takes in.
struct ToDeviceBatch {
    QString eventsJSON = QStringLiteral(R"({"events":[]})"); // {"events":[…the event objects as received…]}
    qint64 count = 0;

    bool operator==(const ToDeviceBatch &) const = default;

    // The batch of `toDevice` (the frame's "to_device" extension): its "events" when that is a
    // non-empty array of objects, else the empty batch.
    static ToDeviceBatch parseToDeviceBatch(const QJsonValue &toDevice);
};
