#pragma once

#include <QJsonValue>
#include <QStringList>

// The users whose devices changed or who left every shared room, for the encryption engine.
struct SyncDeviceLists {
    QStringList changed;
    QStringList left;

    bool operator==(const SyncDeviceLists &) const = default;

    // The one value for every frame without device lists.
    static const SyncDeviceLists &empty();

    // From the frame's "e2ee" extension: its "device_lists" › "changed" and "left", each only
    // when it is an array of strings.
    static SyncDeviceLists parseDeviceLists(const QJsonValue &e2ee);
};
