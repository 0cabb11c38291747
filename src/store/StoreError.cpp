#include "store/StoreError.h"

#include <QSqlError>

namespace {

// Primary result codes of SQLite (the low byte of an extended code).
enum : int {
    sqliteError = 1,
    sqliteCorrupt = 11,
    sqliteNotADatabase = 26,
};

QString describe(const QString &step, const QSqlError &error)
{
    // The driver's text, not QSqlError::text(), which appends Qt's generic words; no paths are
    // included, so the text can travel in a report.
    const QString detail = error.databaseText().isEmpty() ? error.driverText() : error.databaseText();
    QString text = step + QStringLiteral(": ") + detail;
    if (!error.nativeErrorCode().isEmpty())
        text += QStringLiteral(" (") + error.nativeErrorCode() + QLatin1Char(')');
    return text;
}

} // namespace

StoreError::StoreError(const QString &step, const QSqlError &error)
    : AppError(AppError::storage(describe(step, error)))
    , m_fault(faultOf(error.nativeErrorCode().toInt()))
{
}

StoreError::StoreError(const QString &message, Fault fault)
    : AppError(AppError::storage(message))
    , m_fault(fault)
{
}

StoreError::Fault StoreError::faultOf(int sqliteResultCode)
{
    switch (sqliteResultCode & 0xff) {
    case sqliteCorrupt:
    case sqliteNotADatabase:
        return Fault::damaged;
    case sqliteError:
        // Our statements are fixed, so a plain error means the tables are not the ones they
        // expect: "no such table", "no such column", "table already exists".
        return Fault::incompatible;
    default:
        return Fault::unavailable;
    }
}
