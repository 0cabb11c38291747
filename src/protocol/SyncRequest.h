#pragma once

#include <QJsonObject>

// The body of "sync_start": one list "all" over every room with the state the room list needs,
// and the extensions the encryption engine and the room models feed on.
class SyncRequest
{
public:
    static QJsonObject makeSyncRequestBody(qint64 timelineLimit);
};
