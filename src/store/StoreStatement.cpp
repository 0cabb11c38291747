/*
 * Wraps one prepared SQLite statement: values are bound, rows are stepped through, and the current
 * row's columns are read as Qt types. A run binds first, then calls next() until it returns false,
 * or run(), and then reset(), since SQLite refuses new bindings on a statement that was stepped
 * and not reset. Failures to prepare or step become a StoreError built from the connection, which
 * is borrowed here and must outlive the statement. Column readers have a row to read only after
 * next() has returned true.
 */
#include "store/StoreStatement.h"

#include "store/StoreError.h"

#include <sqlite3.h>

StoreStatement::StoreStatement(sqlite3 *db, const QString &sql, const QString &step)
    : m_db(db)
    , m_step(step)
{
    // When preparing fails, SQLite leaves the handle null, so nothing leaks although a throwing
    // constructor skips the destructor.
    const QByteArray text = sql.toUtf8();
    // Kept for the container's life, so SQLite may place it where long-lived statements go.
    if (sqlite3_prepare_v3(db, text.constData(), int(text.size()), SQLITE_PREPARE_PERSISTENT, &m_statement, nullptr)
        != SQLITE_OK)
        throw StoreError::fromConnection(step, db);
}

StoreStatement::~StoreStatement()
{
    sqlite3_finalize(m_statement);
}

void StoreStatement::bind(int index, const QVariant &value)
{
    // SQLite numbers placeholders from 1, so index 0 becomes position 1.
    const int position = index + 1;
    if (value.isNull()) {
        sqlite3_bind_null(m_statement, position);
        return;
    }
    switch (value.metaType().id()) {
    case QMetaType::QString: {
        const QByteArray text = value.toString().toUtf8();
        // The UTF-8 buffer dies with this block, so SQLITE_TRANSIENT makes SQLite take its own
        // copy during the call.
        sqlite3_bind_text64(m_statement, position, text.constData(), sqlite3_uint64(text.size()), SQLITE_TRANSIENT,
                            SQLITE_UTF8);
        return;
    }
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        sqlite3_bind_blob64(m_statement, position, bytes.constData(), sqlite3_uint64(bytes.size()), SQLITE_TRANSIENT);
        return;
    }
    case QMetaType::Double:
    case QMetaType::Float:
        sqlite3_bind_double(m_statement, position, value.toDouble());
        return;
    default:
        sqlite3_bind_int64(m_statement, position, value.toLongLong());
        return;
    }
}

void StoreStatement::bindAll(const QVariantList &values)
{
    // Placeholders past the end of the list keep what they had, which is NULL after a reset.
    for (int i = 0; i < values.size(); ++i)
        bind(i, values.at(i));
}

bool StoreStatement::next()
{
    switch (sqlite3_step(m_statement)) {
    case SQLITE_ROW:
        return true;
    case SQLITE_DONE:
        return false;
    default:
        throw StoreError::fromConnection(m_step, m_db);
    }
}

void StoreStatement::run()
{
    while (next()) { }
}

void StoreStatement::reset()
{
    // The result repeats the last step's error, which was reported already.
    sqlite3_reset(m_statement);
    // sqlite3_reset keeps the old bindings, so without this a value from the previous run could
    // slip into the next.
    sqlite3_clear_bindings(m_statement);
}

bool StoreStatement::isNull(int column) const
{
    return sqlite3_column_type(m_statement, column) == SQLITE_NULL;
}

qint64 StoreStatement::integer(int column) const
{
    return sqlite3_column_int64(m_statement, column);
}

double StoreStatement::real(int column) const
{
    return sqlite3_column_double(m_statement, column);
}

QByteArrayView StoreStatement::utf8(int column) const
{
    // The text has to be fetched before its length: this call may convert the value to UTF-8, and
    // sqlite3_column_bytes then counts the converted form.
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(m_statement, column));
    return QByteArrayView(text, sqlite3_column_bytes(m_statement, column));
}

QString StoreStatement::text(int column) const
{
    const QByteArrayView view = utf8(column);
    // An empty text stays distinct from an absent one.
    return view.isEmpty() ? QStringLiteral("") : QString::fromUtf8(view);
}

std::optional<QString> StoreStatement::optionalText(int column) const
{
    // NULL is the one value without a text pointer (short of running out of memory).
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(m_statement, column));
    if (!text)
        return std::nullopt;
    const int size = sqlite3_column_bytes(m_statement, column);
    return size > 0 ? QString::fromUtf8(text, size) : QStringLiteral("");
}

QByteArrayView StoreStatement::blob(int column) const
{
    const auto *data = static_cast<const char *>(sqlite3_column_blob(m_statement, column));
    return QByteArrayView(data, sqlite3_column_bytes(m_statement, column));
}

QByteArray StoreStatement::bytes(int column) const
{
    // A NULL column also comes out as empty, non-null bytes here; value() checks the type first
    // and keeps the two apart.
    const QByteArrayView view = blob(column);
    // Empty bytes stay distinct from absent ones.
    return view.isEmpty() ? QByteArray("") : view.toByteArray();
}

QVariant StoreStatement::value(int column) const
{
    // The type is read before the column, because SQLite leaves it undefined once a reader has
    // converted the value.
    switch (sqlite3_column_type(m_statement, column)) {
    case SQLITE_INTEGER:
        return integer(column);
    case SQLITE_FLOAT:
        return real(column);
    case SQLITE_TEXT:
        return text(column);
    case SQLITE_BLOB:
        return bytes(column);
    default:
        return {};
    }
}

int StoreStatement::columnCount() const
{
    return sqlite3_column_count(m_statement);
}
