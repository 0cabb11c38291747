#pragma once

#include "store/ModelConfiguration.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QVariantList>

#include <memory>

class ModelContext;
class StoreSchema;
class StoreStatement;
struct EntityDescription;
struct sqlite3;

// One open on-device store: a SQLite database on one connection of its own, in WAL mode, with
// the schema's migrations applied. It is used on the thread that created it (the main thread).
class ModelContainer : public std::enable_shared_from_this<ModelContainer>
{
public:
    // Opens the store the configuration names, creating the file (owner-only) and its folder when
    // they are missing, and applies the migrations it lacks. Throws StoreError.
    static std::shared_ptr<ModelContainer> create(const StoreSchema &schema, const ModelConfiguration &configuration);
    ~ModelContainer();
    ModelContainer(const ModelContainer &) = delete;
    ModelContainer &operator=(const ModelContainer &) = delete;

    const ModelConfiguration &configuration() const { return m_configuration; }
    const StoreSchema &schema() const { return m_schema; }

    // The context that the application's window shares with its view models and the session;
    // made on first use and kept as long as the container.
    std::shared_ptr<ModelContext> mainContext();
    // A new context of its own, with no pending changes.
    std::shared_ptr<ModelContext> makeContext();

    // Runs one statement on the store's connection and gives every row, each column in the form of
    // its storage class; for diagnostics and tests; records are read and written through a
    // context. Throws StoreError.
    QList<QVariantList> rows(const QString &sql, const QVariantList &values = {});

    // The statement for `sql`, prepared on first use and kept for reuse. Throws StoreError naming `step`.
    StoreStatement &statement(const QString &sql, const QString &step);
    // One attribute of one stored row; a null QVariant when it is NULL, the row is gone or the
    // read fails (the caller treats all three as "absent").
    QVariant storedValue(const EntityDescription &entity, qint64 key, int attribute);
    // Runs a statement that takes no values and returns no rows. Throws StoreError naming `step`.
    void execute(const QString &sql, const QString &step);

private:
    ModelContainer(const StoreSchema &schema, const ModelConfiguration &configuration);
    void open();
    void prepareFile();
    void migrate();

    const StoreSchema &m_schema;
    ModelConfiguration m_configuration;
    sqlite3 *m_db = nullptr;
    QHash<QString, std::shared_ptr<StoreStatement>> m_statements;
    std::shared_ptr<ModelContext> m_mainContext;
};
