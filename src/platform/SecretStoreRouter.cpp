#include "platform/SecretStoreRouter.h"

#include "core/AppLog.h"
#include "core/AppPaths.h"

#include <QFile>
#include <QFileInfo>

namespace {

const QByteArray secretServiceName = "secret-service";
const QByteArray fileName = "file";

} // namespace

SecretStoreRouter::SecretStoreRouter(std::shared_ptr<SecretStore> service, std::shared_ptr<FileSecretStore> file,
                                     QString recordPath)
    : m_service(std::move(service))
    , m_file(std::move(file))
    , m_recordPath(std::move(recordPath))
{
    const std::optional<Backend> recorded = readRecord();
    m_serviceWasRecorded = recorded == Backend::SecretService;
    if (m_service) {
        m_mode = Mode::SecretService;
        m_serviceRecorded = m_serviceWasRecorded;
        // Recorded at once, even with nothing to move: whatever this run stores goes to the Secret Service.
        {
            std::lock_guard lock(m_moveMutex);
            recordSecretService();
        }
        moveFileItems();
    } else if (m_serviceWasRecorded) {
        m_mode = Mode::Unavailable;
        AppLog::info(QStringLiteral("🔐 the secrets are kept in the Secret Service, which does not answer on the session "
                                    "bus; staying offline until it does"));
    } else {
        m_mode = Mode::File;
        if (!recorded)
            writeRecord(Backend::File);
        AppLog::info(QStringLiteral("🔐 no Secret Service on the session bus; keeping secrets in the owner-only file ")
                     + m_file->filePath());
    }
}

QString SecretStoreRouter::defaultRecordPath()
{
    return AppPaths::dataDirectory() + QStringLiteral("/secret-store-backend");
}

std::optional<SecretStoreRouter::Backend> SecretStoreRouter::readRecord() const
{
    QFile file(m_recordPath);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // A damaged record names nothing; it is rewritten by the next run that chooses a backend.
    const QByteArray name = file.read(64).trimmed();
    if (name == secretServiceName)
        return Backend::SecretService;
    if (name == fileName)
        return Backend::File;
    return std::nullopt;
}

bool SecretStoreRouter::writeRecord(Backend backend) const
{
    if (!AppPaths::ensurePrivateDirectory(QFileInfo(m_recordPath).path()))
        return false;
    return AppPaths::writeOwnerOnlyFile(m_recordPath, (backend == Backend::SecretService ? secretServiceName : fileName) + '\n');
}

bool SecretStoreRouter::recordSecretService()
{
    if (!m_serviceRecorded)
        m_serviceRecorded = writeRecord(Backend::SecretService);
    return m_serviceRecorded;
}

bool SecretStoreRouter::fileExists() const
{
    return QFile::exists(m_file->filePath());
}

void SecretStoreRouter::moveFileItems()
{
    // The common case, once the file has been emptied: one look at the folder.
    if (!fileExists())
        return;
    std::lock_guard lock(m_moveMutex);
    const std::optional<QList<FileSecretStore::Item>> items = m_file->items();
    if (!items || items->isEmpty())
        return;
    // Out of the file only once the record leads a run without a Secret Service to where they went.
    if (!recordSecretService())
        return;

    int moved = 0;
    for (const FileSecretStore::Item &item : *items) {
        // What the file got while the record named it is newer than anything in the Secret Service;
        // otherwise the file holds leftovers of an earlier move, and the Secret Service's item stands.
        const bool kept = m_serviceWasRecorded ? m_service->add(item.key, item.data) != AddResult::Failed
                                               : m_service->save(item.key, item.data);
        // An item that did not make it stays in the file and is tried again at the next call.
        if (kept && m_file->remove(item.key))
            ++moved;
    }
    if (moved > 0 && !m_moveLogged) {
        m_moveLogged = true;
        AppLog::info(QStringLiteral("🔐 moved %1 secret item(s) from the owner-only file %2 into the Secret Service")
                         .arg(moved)
                         .arg(m_file->filePath()));
    }
}

SecretStore *SecretStoreRouter::holder()
{
    switch (m_mode) {
    case Mode::SecretService:
        moveFileItems();
        return m_service.get();
    case Mode::File:
        return m_file.get();
    case Mode::Unavailable:
        break;
    }
    return nullptr;
}

SecretStore::AddResult SecretStoreRouter::add(const Key &key, const QByteArray &data)
{
    SecretStore *store = holder();
    return store ? store->add(key, data) : AddResult::Failed;
}

bool SecretStoreRouter::update(const Key &key, const QByteArray &data)
{
    SecretStore *store = holder();
    return store && store->update(key, data);
}

std::optional<QByteArray> SecretStoreRouter::find(const Key &key)
{
    return read(key).value();
}

SecretStore::Lookup SecretStoreRouter::read(const Key &key)
{
    SecretStore *store = holder();
    if (!store)
        return Lookup::unanswered();
    const Lookup found = store->read(key);
    // An item the move could not take yet is still this installation's.
    if (!found.isFound() && store != m_file.get() && fileExists()) {
        if (std::optional<QByteArray> data = m_file->find(key))
            return Lookup::found(std::move(*data));
    }
    return found;
}

void SecretStoreRouter::allowUnlockPrompts()
{
    if (m_service)
        m_service->allowUnlockPrompts();
}

bool SecretStoreRouter::remove(const Key &key)
{
    bool removed = false;
    if (m_service)
        removed = m_service->remove(key);
    if (fileExists())
        removed = m_file->remove(key) || removed;
    // Out of reach, the Secret Service may still hold the item.
    return removed && m_mode != Mode::Unavailable;
}

bool SecretStoreRouter::removeAll(const QString &service)
{
    bool cleared = m_mode != Mode::Unavailable;
    if (m_service)
        cleared = m_service->removeAll(service) && cleared;
    if (fileExists())
        cleared = m_file->removeAll(service) && cleared;
    return cleared;
}

QStringList SecretStoreRouter::accounts(const QString &service)
{
    SecretStore *store = holder();
    if (!store)
        return {};
    QStringList found = store->accounts(service);
    if (store != m_file.get() && fileExists()) {
        for (const QString &account : m_file->accounts(service)) {
            if (!found.contains(account))
                found.append(account);
        }
    }
    return found;
}
