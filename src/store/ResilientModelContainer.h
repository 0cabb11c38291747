#pragma once

#include "store/ModelConfiguration.h"

#include <QString>

#include <functional>
#include <memory>

class AppError;
class ModelContainer;
class StoreSchema;

// Building the process's on-device store. The store is a cache of the Matrix rooms: a store file
// that is damaged or cannot be migrated is deleted and made anew rather than repaired. A store
// that cannot be opened for any other reason (disk full, no permission, locked) is left alone
// and the process runs on a store in memory, because deleting it would lose messages whose events
// the client has already processed and will not be sent again.

// The process's one container: built by makeResilientModelContainer() on first use (on the main
// thread, before the window exists) and kept until the process ends. A second reader, even on
// another thread, waits for the first and gets the same container.
std::shared_ptr<ModelContainer> sharedModelContainer();

// The store file, "default.store" in the application's data folder.
QString defaultStoreLocation();

// Opens the store at `storeLocation` (default.store unless given): probe; on a damaged or
// incompatible store, log, report, wipe and probe once more; otherwise, or when that fails too,
// an unprobed store in memory. Never fails; if even memory cannot hold a store the process stops.
std::shared_ptr<ModelContainer> makeResilientModelContainer(const QString &storeLocation = defaultStoreLocation());

// Opens a container for `schema` with `configuration`, fetches at most one ChatMessage through a
// fresh context and saves that context. Throws the first StoreError.
std::shared_ptr<ModelContainer> probeModelContainer(const StoreSchema &schema, const ModelConfiguration &configuration);

// Removes the store file and its "-wal", "-shm" and "-journal" companions, in that order; a
// removal that fails (also for a missing file) is ignored and the next one is still tried.
void wipeStoreFiles(const QString &storeLocation);

// Receives the error of a store that is wiped, with the site label
// "ResilientModelContainer: store wiped + recreated". By default that is the non-fatal reporter;
// tests put a recorder here.
using ModelContainerReporter = std::function<void(const AppError &error, const QString &site)>;
void setModelContainerReporter(ModelContainerReporter reporter);
