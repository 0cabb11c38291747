#pragma once

#include "protocol/SyncEvent.h"

#include <QList>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

class GatewayConnection;
class GatewayClient;
class RoomDirectory;
class TimelineIntake;

// The homeserver calls the session makes for rooms on its own: joining a room it was invited to,
// and paging back through the gap a limited timeline left. Both go through the session's gateway
// client; each takes the parts it works on weakly and stops once they have gone. Main thread only.
class RoomRequests
{
public:
    // Events asked for per backfill page.
    static constexpr int backfillPageSize = 200;
    // Pages one backfill run fetches at most. Agent replies stream as one event per edit, so
    // gaps of thousands of events are normal; a device with an empty journal must still not page
    // through a room's whole history within one frame.
    static constexpr int maxBackfillPages = 50;

    RoomRequests() = delete;

    // Joins `roomId` through the client `connection` holds when it begins. A join that throws,
    // runs out of time or is answered outside 200–299 is reported and logged, and the room leaves
    // the started invite joins of `directory`, so that a later frame that still shows the
    // invitation tries again. Nothing is sent without a gateway client. Never throws.
    static QCoro::Task<> joinRoom(QPointer<GatewayConnection> connection, QPointer<RoomDirectory> directory,
                                  QString roomId);

    // The events of the gap before `prevBatch` in `roomId`, oldest first, asked of `gateway`:
    // pages back (newest first) until an event `timeline` has already taken in, a page without
    // events, a failed page, a missing "end" or one already used in this run, or
    // maxBackfillPages. Empty without a gateway client or token, or once `timeline` has gone.
    // Events of earlier pages are kept when a later one fails. Never throws.
    static QCoro::Task<QList<SyncEvent>> backfillGap(QPointer<TimelineIntake> timeline,
                                                     std::shared_ptr<GatewayClient> gateway, QString roomId,
                                                     std::optional<QString> prevBatch);
};
