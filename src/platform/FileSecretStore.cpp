/*
 * Keeps keyed secrets as base64 text in one JSON file, items.json, in a folder given at
 * construction. The operations that touch the file hand a lambda to whileLocked, which prepares
 * the folder and takes two locks before running it. Inside, the lambda loads the array with
 * readItems, searches or walks it, and passes the whole array to writeItems if something has to
 * change. No items are cached between calls, so the object itself holds just the folder path and
 * the mutex.
 */
#include "platform/FileSecretStore.h"

#include "core/AppPaths.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>

#include <sys/stat.h>

namespace {

const QString fileName = QStringLiteral("items.json");
constexpr int lockWaitMs = 5000;

const QString serviceField = QStringLiteral("service");
const QString accountField = QStringLiteral("account");
const QString dataField = QStringLiteral("data");

QJsonObject itemObject(const SecretStore::Key &key, const QByteArray &data)
{
    // JSON strings hold Unicode text, not arbitrary bytes, so the data goes in as base64: the two
    // bytes FF 00 become "/wA=".
    return QJsonObject{{serviceField, key.service},
                       {accountField, key.account},
                       {dataField, QString::fromLatin1(data.toBase64())}};
}

// The item's data; none when it is not valid base64 (such an item reads as absent).
std::optional<QByteArray> itemData(const QJsonObject &item)
{
    const auto decoded = QByteArray::fromBase64Encoding(item.value(dataField).toString().toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

} // namespace

FileSecretStore::FileSecretStore(const QString &directory)
    : m_directory(QDir::cleanPath(directory))
{
}

QString FileSecretStore::defaultDirectory()
{
    return AppPaths::dataDirectory() + QStringLiteral("/keyring");
}

QString FileSecretStore::filePath() const
{
    return m_directory + QLatin1Char('/') + fileName;
}

// The body's read and write form one step for other threads and processes, as both locks are held
// until it returns. The body must not call a public operation of the same store: m_mutex is not
// recursive, so the thread would wait for itself.
bool FileSecretStore::whileLocked(const std::function<bool()> &body)
{
    std::lock_guard lock(m_mutex);
    // The folder has to exist before the lock file can be created in it.
    if (!AppPaths::ensurePrivateDirectory(m_directory))
        return false;
    // The folder may predate us with a looser mode; it holds secrets, so it is the owner's alone.
    if (::chmod(QFile::encodeName(m_directory).constData(), 0700) != 0)
        return false;
    // The lock is a file of its own because writeItems deletes items.json when the list is empty.
    // It is released when this object goes out of scope, before the mutex.
    QLockFile lockFile(filePath() + QStringLiteral(".lock"));
    // Gives up after 5000 ms, so a caller can be held that long by another process before it sees
    // a failure.
    if (!lockFile.tryLock(lockWaitMs))
        return false;
    return body();
}

std::optional<QJsonArray> FileSecretStore::readItems() const
{
    QFile file(filePath());
    if (!file.exists())
        return QJsonArray();
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // A damaged file holds nothing that can be read back; the next write replaces it.
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    QJsonArray items;
    // Entries that lack one of the three string fields are skipped here. As writers store the
    // array returned from this method, the next write also drops such entries from the file.
    for (const QJsonValue &value : document.object().value(QStringLiteral("items")).toArray()) {
        const QJsonObject item = value.toObject();
        if (item.value(serviceField).isString() && item.value(accountField).isString() && item.value(dataField).isString())
            items.append(item);
    }
    return items;
}

// QFile::remove reports false when there was no file to delete, so the check for existence turns
// that case into success.
bool FileSecretStore::writeItems(const QJsonArray &items) const
{
    // Nothing left to keep: no file, so that a glance at the folder tells whether secrets are here.
    if (items.isEmpty())
        return QFile::remove(filePath()) || !QFile::exists(filePath());
    const QByteArray bytes = QJsonDocument(QJsonObject{{QStringLiteral("items"), items}}).toJson(QJsonDocument::Compact);
    return AppPaths::writeOwnerOnlyFile(filePath(), bytes);
}

std::optional<QList<FileSecretStore::Item>> FileSecretStore::items()
{
    std::optional<QList<Item>> found;
    whileLocked([&] {
        const auto stored = readItems();
        if (!stored)
            return false;
        // Set before the loop, so an empty store yields an empty list, while a failed lock or read
        // leaves the result as none.
        found.emplace();
        for (const QJsonValue &value : *stored) {
            const QJsonObject item = value.toObject();
            if (const auto data = itemData(item))
                found->append({{item.value(serviceField).toString(), item.value(accountField).toString()}, *data});
        }
        return true;
    });
    return found;
}

// A linear search that compares service and account exactly and ignores the data; -1 means that no
// entry has this key.
qsizetype FileSecretStore::indexOf(const QJsonArray &items, const Key &key)
{
    for (qsizetype i = 0; i < items.size(); ++i) {
        const QJsonObject item = items.at(i).toObject();
        if (item.value(serviceField).toString() == key.service && item.value(accountField).toString() == key.account)
            return i;
    }
    return -1;
}

SecretStore::AddResult FileSecretStore::add(const Key &key, const QByteArray &data)
{
    // Stays Failed unless the body gets far enough to change it, which covers a lock timeout, an
    // unreadable file and a failed write alike.
    AddResult result = AddResult::Failed;
    whileLocked([&] {
        auto items = readItems();
        if (!items)
            return false;
        if (indexOf(*items, key) >= 0) {
            result = AddResult::Duplicate;
            return true;
        }
        items->append(itemObject(key, data));
        if (!writeItems(*items))
            return false;
        result = AddResult::Added;
        return true;
    });
    return result;
}

bool FileSecretStore::update(const Key &key, const QByteArray &data)
{
    return whileLocked([&] {
        auto items = readItems();
        if (!items)
            return false;
        const qsizetype index = indexOf(*items, key);
        if (index < 0)
            return false;
        // Replacing at the same index keeps the stored order, which items() and accounts() pass
        // on.
        items->replace(index, itemObject(key, data));
        return writeItems(*items);
    });
}

std::optional<QByteArray> FileSecretStore::find(const Key &key)
{
    std::optional<QByteArray> data;
    whileLocked([&] {
        const auto items = readItems();
        if (!items)
            return false;
        const qsizetype index = indexOf(*items, key);
        if (index < 0)
            return false;
        // Data that does not decode leaves the result empty, the same answer as for an absent key.
        data = itemData(items->at(index).toObject());
        return data.has_value();
    });
    return data;
}

bool FileSecretStore::remove(const Key &key)
{
    return whileLocked([&] {
        auto items = readItems();
        if (!items)
            return false;
        const qsizetype index = indexOf(*items, key);
        if (index < 0)
            return false;
        items->removeAt(index);
        return writeItems(*items);
    });
}

bool FileSecretStore::removeAll(const QString &service)
{
    return whileLocked([&] {
        auto items = readItems();
        if (!items)
            return false;
        QJsonArray kept;
        for (const QJsonValue &item : *items) {
            if (item.toObject().value(serviceField).toString() != service)
                kept.append(item);
        }
        // Equal sizes mean that no entry belonged to the service: that counts as success and the
        // file is left untouched. With 3 items of which 2 match, kept has 1 and is written.
        return kept.size() == items->size() || writeItems(kept);
    });
}

// An empty list can mean either that the service has no accounts or that the lock or the read
// failed; callers cannot tell these apart.
QStringList FileSecretStore::accounts(const QString &service)
{
    QStringList found;
    whileLocked([&] {
        const auto items = readItems();
        if (!items)
            return false;
        for (const QJsonValue &value : *items) {
            const QJsonObject item = value.toObject();
            if (item.value(serviceField).toString() == service)
                found.append(item.value(accountField).toString());
        }
        return true;
    });
    return found;
}
