/*
 * Derives one folder per data directory from a hash of its path. Both path() and removeLeftovers()
 * go through instanceFolder(), so files are made and swept in the same place while the environment
 * stays the same.
 */
#include "core/RuntimeFolder.h"

#include "core/AppPaths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

QString RuntimeFolder::dataFolderKey(const QString &dataDirectory)
{
    // Cleaning first gives /a/b/ and /a//b the same key.
    const QByteArray digest = QCryptographicHash::hash(QDir::cleanPath(dataDirectory).toUtf8(), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toHex().left(24));
}

QString RuntimeFolder::instanceFolder()
{
    const QString key = QStringLiteral("data-") + dataFolderKey(AppPaths::dataDirectory());
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir())
        return QDir(runtime).filePath(QStringLiteral("kestrel9/") + key);
    return QDir(AppPaths::cacheDirectory()).filePath(key);
}

QString RuntimeFolder::path(const QString &name)
{
    return QDir(instanceFolder()).filePath(name);
}

int RuntimeFolder::removeLeftovers()
{
    const QString folder = instanceFolder();
    int removed = 0;
    // Links are removed as links, never followed.
    QDirIterator files(folder, QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        if (QFile::remove(files.next()))
            ++removed;
    }
    // The loop deletes and counts files; this takes the directories that remain and tries again
    // whatever the loop could not remove.
    QDir(folder).removeRecursively();
    return removed;
}
