#pragma once

#include <QMap>
#include <QString>

#include <limits>

// What one sync frame did with one room's "kestrel9.status" events: of a chunk's status events
// only the newest is delivered, the others are counted as dropped.
struct StatusCollapseStats {
    // The newest delivered status event's server time (a missing time counts as 0); a room
    // without delivered status events stays at the smallest value.
    qint64 newestDeliveredTs = std::numeric_limits<qint64>::min();
    qint64 delivered = 0;
    qint64 dropped = 0;
};

// One frame's counts by room id.
using StatusCollapseTable = QMap<QString, StatusCollapseStats>;

// "🌪️ status collapsed room=… delivered=… dropped=…" for each room of `table` that delivered or
// dropped a status event.
void logStatusCollapse(const StatusCollapseTable &table);
