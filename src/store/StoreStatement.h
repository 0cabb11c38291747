#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <optional>

struct sqlite3;
struct sqlite3_stmt;

// One statement of the store, prepared once on the store's SQLite connection and run again and
// again with new values. Values are always bound, never written into the text. A row's columns
// are read straight from SQLite, each in the form the caller needs, so a fetch does no work for
// a column nobody reads. Used on the thread of its container.
class StoreStatement
{
public:
    // Throws StoreError naming `step` when the text does not prepare.
    StoreStatement(sqlite3 *db, const QString &sql, const QString &step);
    ~StoreStatement();
    StoreStatement(const StoreStatement &) = delete;
    StoreStatement &operator=(const StoreStatement &) = delete;

    // Binds placeholder `index` (0-based) by the value's type: null, text (UTF-8), bytes, integer
    // (also booleans) or floating point.
    void bind(int index, const QVariant &value);
    void bindAll(const QVariantList &values);

    // Moves to the next row; false once there is none. Throws StoreError naming the step.
    bool next();
    // Runs the statement to its end, ignoring any rows.
    void run();
    // Makes the statement ready for another run and lets go of the database's read snapshot;
    // bound values are cleared.
    void reset();

    // The current row's columns (0-based).
    bool isNull(int column) const;
    qint64 integer(int column) const;
    double real(int column) const;
    // Text as UTF-8, valid until the next step or reset.
    QByteArrayView utf8(int column) const;
    QString text(int column) const;
    // None for NULL.
    std::optional<QString> optionalText(int column) const;
    // Bytes, valid until the next step or reset.
    QByteArrayView blob(int column) const;
    QByteArray bytes(int column) const;
    // The column in the form of its storage class: null, qint64, double, QString or QByteArray.
    QVariant value(int column) const;
    int columnCount() const;

    // Resets a statement when leaving its scope, so a finished read never keeps the database's
    // read snapshot open (which would hold back WAL checkpoints).
    class Reset
    {
    public:
        explicit Reset(StoreStatement &statement)
            : m_statement(statement)
        { }
        ~Reset() { m_statement.reset(); }
        Reset(const Reset &) = delete;
        Reset &operator=(const Reset &) = delete;

    private:
        StoreStatement &m_statement;
    };

private:
    sqlite3 *m_db;
    sqlite3_stmt *m_statement = nullptr;
    QString m_step;
};
