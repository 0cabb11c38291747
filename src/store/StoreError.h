#pragma once

#include "core/AppError.h"

struct sqlite3;

// A failure of the on-device store. Callers catch it as the `storage` AppError it is; the
// container alone looks at the fault, to decide whether a store that failed to open may be deleted.
class StoreError : public AppError
{
public:
    enum class Fault {
        // The file is damaged or is not a store (SQLite's CORRUPT and NOTADB).
        damaged,
        // The file is a database whose tables this build cannot use or migrate.
        incompatible,
        // Anything else: disk full, permission denied, busy, out of memory. The file may be healthy.
        unavailable,
    };

    // "<step>: <SQLite's message> (<result code>)"; no paths are included, so the text can travel
    // in a report.
    StoreError(const QString &step, int sqliteResultCode, const QString &sqliteMessage);
    StoreError(const QString &message, Fault fault);

    // The last failure of the connection.
    static StoreError fromConnection(const QString &step, sqlite3 *db);

    Fault fault() const { return m_fault; }
    // Damaged and incompatible stores cannot be repaired; a transient failure must not cost the data.
    bool allowsWipe() const { return m_fault != Fault::unavailable; }

    // The fault SQLite's primary result code stands for.
    static Fault faultOf(int sqliteResultCode);

private:
    Fault m_fault;
};
