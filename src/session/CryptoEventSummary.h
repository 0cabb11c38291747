#pragma once

#include <QJsonObject>
#include <QString>

// One DEBUG line per to-device event, so a room key that went missing can be traced through the
// log: what arrived raw from the server and what the engine decrypted.
class CryptoEventSummary
{
public:
    // "🔑 <label> type=… sender=… alg=… sender_key=… room=… session=…", when verbose.
    static void logEventSummary(const QString &label, const QJsonObject &event);
    // One summary per event of `toDeviceJson` ({"events": [...]} or a bare array of event
    // objects). Text that is not such JSON logs nothing and is no error.
    static void logToDeviceSummaries(const QString &label, const QString &toDeviceJson);
};
