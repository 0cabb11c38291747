/*
 * Resolves the per-user XDG folders and creates files and directories with owner-only modes. The
 * path functions only compute names and create nothing; a missing folder has to be made with
 * ensurePrivateDirectory() before a file is written into it.
 */
#include "core/AppPaths.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const QString appFolder = QStringLiteral("kestrel9");
}

QString AppPaths::xdgBase(const char *variable, const char *fallbackBelowHome)
{
    // XDG base directories must be absolute; a relative value is ignored.
    const QString value = qEnvironmentVariable(variable);
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return QDir::cleanPath(value);
    return QDir::cleanPath(QDir::homePath() + QLatin1Char('/') + QString::fromLatin1(fallbackBelowHome));
}

QString AppPaths::dataDirectory()
{
    return xdgBase("XDG_DATA_HOME", ".local/share") + QLatin1Char('/') + appFolder;
}

QString AppPaths::stateDirectory()
{
    return xdgBase("XDG_STATE_HOME", ".local/state") + QLatin1Char('/') + appFolder;
}

QString AppPaths::logsDirectory()
{
    // With XDG_STATE_HOME unset and the home folder /home/user this is
    // /home/user/.local/state/kestrel9/Logs.
    return stateDirectory() + QStringLiteral("/Logs");
}

QString AppPaths::configDirectory()
{
    return xdgBase("XDG_CONFIG_HOME", ".config") + QLatin1Char('/') + appFolder;
}

QString AppPaths::cacheDirectory()
{
    return xdgBase("XDG_CACHE_HOME", ".cache") + QLatin1Char('/') + appFolder;
}

bool AppPaths::ensurePrivateDirectory(const QString &path)
{
    const QString clean = QDir::cleanPath(path);
    if (QFileInfo(clean).isDir())
        return true;
    const QString parent = QFileInfo(clean).path();
    // The comparison ends the recursion at the root. The result is not needed here: a parent that
    // cannot be made shows up as a failed mkdir() below.
    if (parent != clean && !QFileInfo(parent).isDir())
        ensurePrivateDirectory(parent);
    const QByteArray native = QFile::encodeName(clean);
    // EEXIST is tolerated because another process may have made the folder since the check; the
    // last line then rejects a plain file of that name.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    return QFileInfo(clean).isDir();
}

bool AppPaths::makeOwnerOnly(const QString &filePath)
{
    return ::chmod(QFile::encodeName(filePath).constData(), 0600) == 0;
}

void AppPaths::createOwnerOnlyFile(const QString &filePath)
{
    // O_EXCL makes this fail on an existing file, whose contents and mode stay as they are.
    const int fd = ::open(QFile::encodeName(filePath).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
}

bool AppPaths::writeOwnerOnlyFile(const QString &filePath, const QByteArray &bytes, QString *error)
{
    QSaveFile file(filePath);
    const auto fail = [&] {
        if (error)
            *error = file.errorString();
        return false;
    };
    if (!file.open(QIODevice::WriteOnly))
        return fail();
    // The mode is narrowed before any bytes are written. A return before commit() leaves a file
    // already at the path as it was.
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return fail();
    // commit() does not notice a failed flush of buffered bytes and would move a cut-short file
    // into place, so both the write and the flush are checked before it.
    if (file.write(bytes) != bytes.size() || !file.flush())
        return fail();
    if (!file.commit())
        return fail();
    // A false from here comes after the new contents are in place and leaves *error unset.
    return makeOwnerOnly(filePath);
}
