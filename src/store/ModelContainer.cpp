#include "store/ModelContainer.h"

#include "store/EntityDescription.h"
#include "store/ModelContext.h"
#include "store/StoreError.h"
#include "store/StoreSchema.h"
#include "core/AppPaths.h"

#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>

#include <atomic>

namespace {

std::atomic<int> nextConnection{1};

// The store is used from the main thread, so a writer never waits long for a lock: another
// process holding the file makes an operation fail quickly instead of freezing the window.
const QString connectOptions = QStringLiteral("QSQLITE_BUSY_TIMEOUT=250");

} // namespace

std::shared_ptr<ModelContainer> ModelContainer::create(const StoreSchema &schema, const ModelConfiguration &configuration)
{
    std::shared_ptr<ModelContainer> container(new ModelContainer(schema, configuration));
    container->open();
    return container;
}

ModelContainer::ModelContainer(const StoreSchema &schema, const ModelConfiguration &configuration)
    : m_schema(schema)
    , m_configuration(configuration)
    , m_connectionName(QStringLiteral("k9-store-%1").arg(nextConnection++))
{
}

ModelContainer::~ModelContainer()
{
    m_mainContext.reset();
    m_statements.clear();
    {
        QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connectionName);
}

std::shared_ptr<ModelContext> ModelContainer::mainContext()
{
    if (!m_mainContext)
        m_mainContext = makeContext();
    return m_mainContext;
}

std::shared_ptr<ModelContext> ModelContainer::makeContext()
{
    return std::shared_ptr<ModelContext>(new ModelContext(weak_from_this()));
}

QSqlDatabase ModelContainer::database() const
{
    return QSqlDatabase::database(m_connectionName, false);
}

QSqlQuery &ModelContainer::statement(const QString &sql, const QString &step)
{
    auto found = m_statements.constFind(sql);
    if (found != m_statements.constEnd())
        return **found;
    auto query = std::make_shared<QSqlQuery>(database());
    query->setForwardOnly(true);
    if (!query->prepare(sql))
        throw StoreError(step, query->lastError());
    m_statements.insert(sql, query);
    return *query;
}

QVariant ModelContainer::storedValue(const EntityDescription &entity, qint64 key, int attribute)
{
    try {
        QSqlQuery &query = statement(QStringLiteral("SELECT \"%1\" FROM \"%2\" WHERE pk = ?").arg(entity.attributes.at(attribute), entity.name),
                                     QStringLiteral("load ") + entity.name);
        query.bindValue(0, key);
        QVariant value;
        if (query.exec() && query.next() && !query.isNull(0))
            value = query.value(0);
        query.finish();
        return value;
    } catch (const StoreError &) {
        return {};
    }
}

void ModelContainer::execute(const QString &sql, const QString &step)
{
    QSqlQuery query(database());
    if (!query.exec(sql))
        throw StoreError(step, query.lastError());
}

void ModelContainer::open()
{
    if (!m_configuration.isStoredInMemoryOnly)
        prepareFile();

    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
    db.setDatabaseName(m_configuration.isStoredInMemoryOnly ? QStringLiteral(":memory:") : m_configuration.filePath);
    db.setConnectOptions(connectOptions);
    if (!db.open())
        throw StoreError(QStringLiteral("open"), db.lastError());

    if (!m_configuration.isStoredInMemoryOnly) {
        // Also narrows a file that an older build or another tool left readable by others.
        AppPaths::makeOwnerOnly(m_configuration.filePath);
        // The first statement is the first read of the file: a damaged one fails here.
        execute(QStringLiteral("PRAGMA journal_mode=WAL"), QStringLiteral("journal mode"));
        // In WAL mode this still survives a crash of the process; a power cut may lose the last
        // saves, which the store, a cache of the rooms, can afford.
        execute(QStringLiteral("PRAGMA synchronous=NORMAL"), QStringLiteral("synchronous"));
    }
    migrate();
}

void ModelContainer::prepareFile()
{
    const QString path = m_configuration.filePath;
    // Failures here are left to SQLite's open, which reports them with its own code.
    AppPaths::ensurePrivateDirectory(QFileInfo(path).path());
    // Created owner-only before SQLite sees it: the store holds decrypted messages, and SQLite
    // gives its "-wal" and "-shm" companions the mode of the store file.
    AppPaths::createOwnerOnlyFile(path);
}

void ModelContainer::migrate()
{
    QSqlQuery versionQuery(database());
    if (!versionQuery.exec(QStringLiteral("PRAGMA user_version")) || !versionQuery.next())
        throw StoreError(QStringLiteral("schema version"), versionQuery.lastError());
    const int applied = versionQuery.value(0).toInt();
    versionQuery.finish();

    const int latest = int(m_schema.migrations().size());
    if (applied > latest)
        throw StoreError(QStringLiteral("schema %1 is newer than this build's %2 (%3)")
                             .arg(applied)
                             .arg(latest)
                             .arg(m_schema.version()),
                         StoreError::Fault::incompatible);
    if (applied == latest)
        return;

    execute(QStringLiteral("BEGIN IMMEDIATE"), QStringLiteral("migrate"));
    try {
        for (int number = applied + 1; number <= latest; ++number) {
            const QString step = QStringLiteral("migrate to %1").arg(number);
            for (const QString &sql : m_schema.migrations().at(number - 1))
                execute(sql, step);
        }
        // PRAGMA takes no bound values; the number is ours, not outside text.
        execute(QStringLiteral("PRAGMA user_version = %1").arg(latest), QStringLiteral("migrate"));
        execute(QStringLiteral("COMMIT"), QStringLiteral("migrate"));
    } catch (...) {
        QSqlQuery(database()).exec(QStringLiteral("ROLLBACK"));
        throw;
    }
}
