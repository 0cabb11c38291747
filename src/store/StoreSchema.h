#pragma once

#include <QString>
#include <QStringList>

// The tables of the on-device store: the models ChatMessage and MatrixRoomSnapshot, in that
// order, at schema version 1.0.0. The store file records how many migrations it has had
// (SQLite's user_version); opening applies the missing ones in one transaction.
class StoreSchema
{
public:
    // Built once; every container uses this one.
    static const StoreSchema &current();

    const QString &version() const { return m_version; }
    const QStringList &modelNames() const { return m_modelNames; }
    // Migration n (1-based) is migrations()[n - 1]: the statements that take a store from n - 1 to n.
    const QList<QStringList> &migrations() const { return m_migrations; }

private:
    StoreSchema();

    QString m_version;
    QStringList m_modelNames;
    QList<QStringList> m_migrations;
};
