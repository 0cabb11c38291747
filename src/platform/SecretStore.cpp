/*
 * Chooses the process's secret store on first use and shares it under a mutex, and builds save()
 * from the backend's add() and update().
 */
#include "platform/SecretStore.h"

#include "platform/FileSecretStore.h"
#include "platform/SecretServiceModule.h"
#include "platform/SecretStoreRouter.h"

#include <mutex>

namespace {

std::mutex standardMutex;
std::shared_ptr<SecretStore> chosenStore;

} // namespace

bool SecretStore::save(const Key &key, const QByteArray &data)
{
    // Only a duplicate leads to update(); a failed add is not retried as one.
    switch (add(key, data)) {
    case AddResult::Added:
        return true;
    case AddResult::Duplicate:
        return update(key, data);
    case AddResult::Failed:
        return false;
    }
    return false;
}

std::shared_ptr<SecretStore> SecretStore::chooseBackend()
{
    return std::make_shared<SecretStoreRouter>(SecretServiceModule::connect(),
                                               std::make_shared<FileSecretStore>(FileSecretStore::defaultDirectory()),
                                               SecretStoreRouter::defaultRecordPath());
}

SecretStore &SecretStore::standard()
{
    // The reference lives only as long as chosenStore holds the store; overrideForTesting() can
    // end that, while a holder of standardStore() is unaffected.
    return *standardStore();
}

std::shared_ptr<SecretStore> SecretStore::standardStore()
{
    // Held during the choice too, so simultaneous first callers get one store.
    std::lock_guard lock(standardMutex);
    if (!chosenStore)
        chosenStore = chooseBackend();
    return chosenStore;
}

void SecretStore::overrideForTesting(std::shared_ptr<SecretStore> store)
{
    std::lock_guard lock(standardMutex);
    chosenStore = std::move(store);
}
