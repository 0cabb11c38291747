#pragma once

#include <QByteArray>

#include <sqlite3.h>

// The floor of the store's benchmarks: the store's own statements run through SQLite alone, every
// column of every row read as the type it is stored with.
namespace SqliteFloor {

[[noreturn]] void failed(sqlite3 *db, const char *step);
// Runs `sql` to its end, reading nothing.
void execute(sqlite3 *db, const char *sql);
// Opens the store file and makes it ready as any program must before its first query (WAL
// journal, schema version read).
sqlite3 *open(const QByteArray &path);
sqlite3_stmt *prepare(sqlite3 *db, const QByteArray &sql);
// Steps `statement` through every row, reading every column; resets it. Returns a value made from
// what was read, so that nothing is optimised away.
qint64 readRows(sqlite3 *db, sqlite3_stmt *statement);
void bindText(sqlite3_stmt *statement, int index, const QByteArray &text);

} // namespace SqliteFloor
