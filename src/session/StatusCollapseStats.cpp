/*
 * Walks the table in ascending room-id order, which QMap iteration gives, and logs one line per
 * room, passing over rooms whose counts sum to zero.
 */
#include "session/StatusCollapseStats.h"

#include "core/AppLog.h"

void logStatusCollapse(const StatusCollapseTable &table)
{
    for (auto entry = table.cbegin(); entry != table.cend(); ++entry) {
        if (entry->delivered + entry->dropped <= 0)
            continue;
        AppLog::info(QStringLiteral("🌪️ status collapsed room=") + entry.key() + QStringLiteral(" delivered=")
                     + QString::number(entry->delivered) + QStringLiteral(" dropped=")
                     + QString::number(entry->dropped));
    }
}
