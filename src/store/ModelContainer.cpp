#include "store/ModelContainer.h"

#include "store/EntityDescription.h"
#include "store/ModelContext.h"
#include "store/StoreError.h"
#include "store/StoreSchema.h"
#include "store/StoreStatement.h"
#include "core/AppPaths.h"

#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

namespace {

// The store is used from the main thread, so a writer never waits long for a lock: another
// process holding the file makes an operation fail quickly instead of freezing the window.
const int busyTimeoutMs = 250;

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
{
}

ModelContainer::~ModelContainer()
{
    m_mainContext.reset();
    m_statements.clear();
    // Closes once the last statement is gone (records still reading deferred bytes hold none).
    sqlite3_close_v2(m_db);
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

QList<QVariantList> ModelContainer::rows(const QString &sql, const QVariantList &values)
{
    StoreStatement query(m_db, sql, QStringLiteral("query"));
    query.bindAll(values);
    QList<QVariantList> rows;
    while (query.next()) {
        QVariantList row;
        for (int column = 0; column < query.columnCount(); ++column)
            row.append(query.value(column));
        rows.append(row);
    }
    return rows;
}

StoreStatement &ModelContainer::statement(const QString &sql, const QString &step)
{
    auto found = m_statements.constFind(sql);
    if (found != m_statements.constEnd())
        return **found;
    auto prepared = std::make_shared<StoreStatement>(m_db, sql, step);
    m_statements.insert(sql, prepared);
    return *prepared;
}

QVariant ModelContainer::storedValue(const EntityDescription &entity, qint64 key, int attribute)
{
    try {
        StoreStatement &query = statement(QStringLiteral("SELECT \"%1\" FROM \"%2\" WHERE pk = ?").arg(entity.attributes.at(attribute), entity.name),
                                          QStringLiteral("load ") + entity.name);
        const StoreStatement::Reset reset(query);
        query.bind(0, key);
        return query.next() ? query.value(0) : QVariant();
    } catch (const StoreError &) {
        return {};
    }
}

void ModelContainer::execute(const QString &sql, const QString &step)
{
    StoreStatement(m_db, sql, step).run();
}

void ModelContainer::open()
{
    if (!m_configuration.isStoredInMemoryOnly)
        prepareFile();

    const QByteArray name = m_configuration.isStoredInMemoryOnly ? QByteArray(":memory:")
                                                                 : QFile::encodeName(m_configuration.filePath);
    // A container is used by one thread at a time, so the connection needs no lock of its own
    // (SQLite would otherwise take one in every call, also for each column read).
    const int opened = sqlite3_open_v2(name.constData(), &m_db,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (opened != SQLITE_OK) {
        const StoreError error = StoreError::fromConnection(QStringLiteral("open"), m_db);
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        throw error;
    }
    sqlite3_busy_timeout(m_db, busyTimeoutMs);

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
    int applied = 0;
    {
        StoreStatement versionQuery(m_db, QStringLiteral("PRAGMA user_version"), QStringLiteral("schema version"));
        if (versionQuery.next())
            applied = int(versionQuery.integer(0));
    }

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
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}
