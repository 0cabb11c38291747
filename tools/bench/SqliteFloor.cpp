/*
 * Runs SQL straight on SQLite's C interface: open() gives a connection, prepare() a statement for
 * repeated use, bindText() fills a parameter, and readRows() steps to the end and resets. Errors
 * in opening, preparing and reading rows go to failed(), which ends the process through qFatal().
 * Closing the connection and finalizing prepared statements is left to the caller.
 */
#include "SqliteFloor.h"

#include <QtGlobal>

namespace SqliteFloor {

void failed(sqlite3 *db, const char *step)
{
    qFatal("sqlite %s: %s", step, sqlite3_errmsg(db));
}

void execute(sqlite3 *db, const char *sql)
{
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK)
        failed(db, sql);
    while (sqlite3_step(statement) == SQLITE_ROW) {
    }
    sqlite3_finalize(statement);
}

sqlite3 *open(const QByteArray &path)
{
    sqlite3 *db = nullptr;
    // Without SQLITE_OPEN_CREATE a missing file is an error, not a new empty database.
    if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        failed(db, "open");
    execute(db, "PRAGMA journal_mode=WAL");
    execute(db, "PRAGMA user_version");
    return db;
}

sqlite3_stmt *prepare(sqlite3 *db, const QByteArray &sql)
{
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v3(db, sql.constData(), -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK)
        failed(db, "prepare");
    return statement;
}

qint64 readRows(sqlite3 *db, sqlite3_stmt *statement)
{
    // Feeding every non-null value into the result keeps the reads from being optimized away. The
    // text "ab" adds 97 for its first byte and 2 for its length.
    qint64 sum = 0;
    int status;
    while ((status = sqlite3_step(statement)) == SQLITE_ROW) {
        const int columns = sqlite3_column_count(statement);
        for (int i = 0; i < columns; ++i) {
            switch (sqlite3_column_type(statement, i)) {
            case SQLITE_INTEGER:
                sum += sqlite3_column_int64(statement, i);
                break;
            case SQLITE_FLOAT:
                sum += qint64(sqlite3_column_double(statement, i));
                break;
            case SQLITE_TEXT:
                sum += sqlite3_column_text(statement, i)[0] + sqlite3_column_bytes(statement, i);
                break;
            case SQLITE_BLOB:
                sum += qint64(quintptr(sqlite3_column_blob(statement, i))) & 1;
                sum += sqlite3_column_bytes(statement, i);
                break;
            default:
                break;
            }
        }
    }
    if (status != SQLITE_DONE)
        failed(db, "step");
    // Makes the statement ready to run again; its bindings stay.
    sqlite3_reset(statement);
    return sum;
}

void bindText(sqlite3_stmt *statement, int index, const QByteArray &text)
{
    // SQLITE_TRANSIENT has SQLite copy the text, so the caller's array may go right after the
    // call.
    sqlite3_bind_text(statement, index, text.constData(), int(text.size()), SQLITE_TRANSIENT);
}

} // namespace SqliteFloor
