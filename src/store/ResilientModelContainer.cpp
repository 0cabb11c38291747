/*
 * Opens the on-disk store and decides what happens when that fails. A store counts as usable only
 * after one container has been created, queried and saved through. A failure that allows a wipe is
 * logged and reported, then the files are removed and the same probe runs again; other failures,
 * and a failed second probe, end in an in-memory store. The reporter is shared state guarded by a
 * mutex.
 */
#include "store/ResilientModelContainer.h"

#include "core/AppLog.h"
#include "store/ChatMessage.h"
#include "store/ModelContainer.h"
#include "store/ModelContext.h"
#include "telemetry/NonFatalReporter.h"
#include "store/StoreError.h"
#include "store/StoreSchema.h"
#include "core/AppPaths.h"

#include <QFile>

#include <mutex>

namespace {

const QString wipeSite = QStringLiteral("ResilientModelContainer: store wiped + recreated");

std::mutex reporterMutex;
ModelContainerReporter reporter = [](const AppError &error, const QString &site) {
    captureNonFatal(error, [&site] { return site; });
};

void report(const AppError &error)
{
    ModelContainerReporter current;
    {
        // The lock covers just the copy. The reporter runs after it is released, so a reporter
        // that calls setModelContainerReporter does not deadlock on this non-recursive mutex.
        std::lock_guard lock(reporterMutex);
        current = reporter;
    }
    // An empty function may have been set, and calling one would throw std::bad_function_call.
    if (current)
        current(error, wipeSite);
}

std::shared_ptr<ModelContainer> inMemoryContainer(const StoreSchema &schema)
{
    AppLog::info(QStringLiteral("🗄️ on-disk store unavailable - falling back to an in-memory store"));
    try {
        return ModelContainer::create(schema, ModelConfiguration::inMemory());
    } catch (const StoreError &error) {
        qFatal("in-memory store could not be created: %s", qUtf8Printable(error.rendering()));
    }
}

} // namespace

std::shared_ptr<ModelContainer> sharedModelContainer()
{
    // A function-local static: initialised once, and concurrent first readers wait for it.
    static const std::shared_ptr<ModelContainer> container = makeResilientModelContainer();
    return container;
}

QString defaultStoreLocation()
{
    return AppPaths::dataDirectory() + QStringLiteral("/default.store");
}

void setModelContainerReporter(ModelContainerReporter newReporter)
{
    std::lock_guard lock(reporterMutex);
    reporter = std::move(newReporter);
}

std::shared_ptr<ModelContainer> probeModelContainer(const StoreSchema &schema, const ModelConfiguration &configuration)
{
    auto container = ModelContainer::create(schema, configuration);
    const auto context = container->makeContext();
    // This runs a real query on the ChatMessage table, so a missing table or column surfaces here
    // as a StoreError, while the caller can still choose another store.
    context->fetch<ChatMessage>(FetchDescriptor().limit(1));
    context->save();
    return container;
}

void wipeStoreFiles(const QString &storeLocation)
{
    // The companions must go too, because SQLite could otherwise apply an old log or journal to
    // the new file.
    for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-journal")})
        QFile::remove(storeLocation + suffix);
}

std::shared_ptr<ModelContainer> makeResilientModelContainer(const QString &storeLocation)
{
    const StoreSchema &schema = StoreSchema::current();
    const ModelConfiguration onDisk = ModelConfiguration::onDisk(storeLocation);

    try {
        return probeModelContainer(schema, onDisk);
    } catch (const StoreError &error) {
        // For example, SQLITE_FULL maps to unavailable and keeps the files, while SQLITE_CORRUPT
        // maps to damaged and goes on to the wipe.
        if (!error.allowsWipe()) {
            // Nothing is deleted: the file may be healthy and hold messages that cannot be fetched again.
            AppLog::info(QStringLiteral("🗄️ store could not be opened - keeping its files: ") + error.rendering());
            return inMemoryContainer(schema);
        }
        AppLog::info(QStringLiteral("🗄️ store unusable - wiping and recreating it (it is a cache and will re-sync): ")
                     + error.rendering());
        report(error);
        // The failed container is closed by now, so no connection holds the files being removed.
        wipeStoreFiles(storeLocation);
    }

    try {
        return probeModelContainer(schema, onDisk);
    } catch (const StoreError &) {
        // Not reported: the first error already was, and this one follows from the same store.
        return inMemoryContainer(schema);
    }
}
