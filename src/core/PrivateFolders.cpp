#include "core/PrivateFolders.h"

#include "core/AppLog.h"
#include "core/AppPaths.h"

#include <QDirIterator>
#include <QFile>
#include <QStringList>

#include <sys/stat.h>

namespace {

constexpr mode_t groupAndOther = S_IRWXG | S_IRWXO;

// Narrows one entry; true when its mode changed. `follow` only for the root, which may be a link
// the user made on purpose (dotfiles kept elsewhere).
bool narrow(const QString &path, bool follow, PrivateFolders::Narrowed &count)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat info = {};
    if ((follow ? ::stat(native.constData(), &info) : ::lstat(native.constData(), &info)) != 0)
        return false;
    if (S_ISLNK(info.st_mode) || (info.st_mode & groupAndOther) == 0)
        return false;
    if (::chmod(native.constData(), info.st_mode & 07777 & ~groupAndOther) != 0)
        return false;
    if (S_ISDIR(info.st_mode))
        ++count.folders;
    else
        ++count.files;
    return true;
}

} // namespace

PrivateFolders::Narrowed &PrivateFolders::Narrowed::operator+=(const Narrowed &other)
{
    folders += other.folders;
    files += other.files;
    return *this;
}

PrivateFolders::Narrowed PrivateFolders::narrowTree(const QString &root)
{
    Narrowed count;
    narrow(root, true, count);
    // The root is narrowed first: from then on nobody else can reach what lies below it.
    QDirIterator entries(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
    while (entries.hasNext())
        narrow(entries.next(), false, count);
    return count;
}

void PrivateFolders::secureAppFolders()
{
    const std::pair<const char *, QString> roots[] = {
        {"data", AppPaths::dataDirectory()},
        {"state", AppPaths::stateDirectory()},
        {"config", AppPaths::configDirectory()},
        {"cache", AppPaths::cacheDirectory()},
    };
    Narrowed total;
    QStringList narrowedRoots;
    for (const auto &[name, path] : roots) {
        // Made before anything else writes there, so no library creates it with its own wider mode.
        AppPaths::ensurePrivateDirectory(path);
        const Narrowed narrowed = narrowTree(path);
        if (narrowed.any())
            narrowedRoots.append(QLatin1String(name));
        total += narrowed;
    }
    if (total.any()) {
        AppLog::info(QStringLiteral("🔒 made owner-only (0700 folders, 0600 files): %1; %2 folders, %3 files")
                         .arg(narrowedRoots.join(QStringLiteral(", ")), QString::number(total.folders),
                              QString::number(total.files)));
    }
}
