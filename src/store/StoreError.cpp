#include "store/StoreError.h"

#include <sqlite3.h>

StoreError::StoreError(const QString &step, int sqliteResultCode, const QString &sqliteMessage)
    : AppError(AppError::storage(step + QStringLiteral(": ") + sqliteMessage + QStringLiteral(" (")
                                 + QString::number(sqliteResultCode) + QLatin1Char(')')))
    , m_fault(faultOf(sqliteResultCode))
{
}

StoreError StoreError::fromConnection(const QString &step, sqlite3 *db)
{
    if (!db)
        return StoreError(step, SQLITE_NOMEM, QString::fromUtf8(sqlite3_errstr(SQLITE_NOMEM)));
    return StoreError(step, sqlite3_errcode(db), QString::fromUtf8(sqlite3_errmsg(db)));
}

StoreError::StoreError(const QString &message, Fault fault)
    : AppError(AppError::storage(message))
    , m_fault(fault)
{
}

StoreError::Fault StoreError::faultOf(int sqliteResultCode)
{
    switch (sqliteResultCode & 0xff) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return Fault::damaged;
    case SQLITE_ERROR:
        // Our statements are fixed, so a plain error means the tables are not the ones they
        // expect: "no such table", "no such column", "table already exists".
        return Fault::incompatible;
    default:
        return Fault::unavailable;
    }
}
