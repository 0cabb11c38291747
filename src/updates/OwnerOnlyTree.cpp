/*
 * Creates folders, files and symlinks through POSIX calls that fail when the name is already
 * taken, so nothing in place is replaced. copy() walks a source tree and hands each entry to
 * makeFolder(), makeLink() or the pair createFile() and finishFile(). That pair has to be called
 * in this order, because the open descriptor passes from one to the other and finishFile() closes
 * it. Errors travel back as text in an optional, and the first one ends the work.
 */
#include "updates/OwnerOnlyTree.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

// Takes the reason from errno, so the text describes the latest call that set it.
QString failure(const QString &what, const QString &path)
{
    return what + QStringLiteral(" ") + path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
}

bool isRealFolder(const QString &path)
{
    // lstat looks at the name itself, so a symlink that points to a folder gives false here, where
    // stat would follow it.
    struct stat info {};
    return ::lstat(native(path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace

std::optional<QString> OwnerOnlyTree::makeFolder(const QString &root, const QString &path)
{
    // Climbs until the parent is the root or a real folder, then makes the missing ones on the way
    // back: with root /t and path /t/a/b, /t/a comes first. The added slash keeps /tx from
    // counting as below /t.
    if (path != root && path.startsWith(root + QLatin1Char('/'))) {
        const QString parent = path.left(path.lastIndexOf(QLatin1Char('/')));
        if (parent != root && !isRealFolder(parent)) {
            if (std::optional<QString> error = makeFolder(root, parent))
                return error;
        }
    }
    if (::mkdir(native(path).constData(), 0700) == 0)
        return std::nullopt;
    // mkdir also reports EEXIST for a file or a symlink of that name, so the type decides whether
    // the folder counts as made.
    if (errno == EEXIST && isRealFolder(path))
        return std::nullopt;
    return failure(QStringLiteral("cannot create folder"), path);
}

int OwnerOnlyTree::createFile(const QString &path, QString *error)
{
    // O_EXCL makes the call fail if the name exists, even as a dangling symlink, so an existing
    // file is neither opened nor cut short. O_CLOEXEC keeps the descriptor out of programs started
    // by exec.
    const int descriptor = ::open(native(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0 && error)
        *error = failure(QStringLiteral("cannot create file"), path);
    return descriptor;
}

std::optional<QString> OwnerOnlyTree::finishFile(int descriptor, const QString &path, int ownerBits)
{
    // Moves the three bits into the owner's place and leaves group and others at zero: 5 becomes
    // 0500 and 7 becomes 0700. fchmod does not apply the umask, and it works on the descriptor, so
    // the path is not looked up again.
    const bool modeSet = ::fchmod(descriptor, mode_t((ownerBits & 07) << 6)) == 0;
    // The message is built before close(), which could overwrite errno.
    const std::optional<QString> modeError =
        modeSet ? std::nullopt : std::optional(failure(QStringLiteral("cannot set the mode of"), path));
    // The descriptor is closed even after a failed fchmod. An error from close() can report a late
    // write failure, so it wins over the mode error.
    if (::close(descriptor) != 0)
        return failure(QStringLiteral("cannot write"), path);
    return modeError;
}

std::optional<QString> OwnerOnlyTree::makeLink(const QString &path, const QString &target)
{
    // symlink does not ask whether the target exists, so a link may be made before the thing it
    // points at.
    if (::symlink(native(target).constData(), native(path).constData()) != 0)
        return failure(QStringLiteral("cannot create symlink"), path);
    return std::nullopt;
}

std::optional<QString> OwnerOnlyTree::copy(const QString &source, const QString &destination)
{
    // Root and path are the same here, so no folder above the destination is made; its parent must
    // exist.
    if (std::optional<QString> error = makeFolder(destination, destination))
        return error;
    const QDir from(source);
    // QDirIterator does not descend into symlinked folders unless told to.
    QDirIterator entries(source, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QString absolute = entries.next();
        const QString target = destination + QLatin1Char('/') + from.relativeFilePath(absolute);
        struct stat info {};
        if (::lstat(native(absolute).constData(), &info) != 0)
            return failure(QStringLiteral("cannot read"), absolute);
        std::optional<QString> error;
        if (S_ISDIR(info.st_mode)) {
            error = makeFolder(destination, target);
        } else if (S_ISLNK(info.st_mode)) {
            QByteArray link(PATH_MAX, '\0');
            const ssize_t length = ::readlink(native(absolute).constData(), link.data(), size_t(link.size()));
            // readlink cuts a long target without an error, so a result that fills the whole
            // buffer is refused as possibly incomplete.
            if (length < 0 || length >= link.size())
                return failure(QStringLiteral("cannot read symlink"), absolute);
            error = makeLink(target, QFile::decodeName(link.left(length)));
        } else if (S_ISREG(info.st_mode)) {
            const int input = ::open(native(absolute).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            if (input < 0)
                return failure(QStringLiteral("cannot open"), absolute);
            QString createError;
            const int output = createFile(target, &createError);
            if (output < 0) {
                ::close(input);
                return createError;
            }
            char buffer[64 * 1024];
            ssize_t read = 0;
            bool written = true;
            // The loop ends at the end of the file (0), on a read error (below 0) or on a short
            // write; `read` and `written` keep which one it was.
            while (written && (read = ::read(input, buffer, sizeof buffer)) > 0)
                written = ::write(output, buffer, size_t(read)) == read;
            ::close(input);
            // Runs before the copy error is looked at, because it is also what closes the output.
            error = finishFile(output, target, ownerBits(info.st_mode));
            if (read < 0 || !written)
                return failure(QStringLiteral("cannot copy"), absolute);
        } else {
            return QStringLiteral("special file ") + absolute;
        }
        if (error)
            return error;
    }
    return std::nullopt;
}
