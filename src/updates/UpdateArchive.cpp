/*
 * Reads a tar archive through libarchive and writes it out only after the whole listing has
 * passed. entryOf() judges one header alone, and checkTree() judges what depends on the other
 * entries; readListing() runs both. inspect() stops there, working on bytes in memory. unpack()
 * does the same on an open file, rewinds it and reads it again, comparing each header with the
 * checked entry before writeEntry() puts it on disk. Both entry points must open the library
 * first, as the helpers reach it through lib().
 */
#include "updates/UpdateArchive.h"

#include "updates/LibArchive.h"
#include "updates/OwnerOnlyTree.h"

#include <QFile>
#include <QHash>
#include <QScopeGuard>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The library, opened by the entry points below before anything else.
const LibArchive &lib()
{
    return LibArchive::functions();
}

using Entry = UpdateArchive::Entry;
using Kind = UpdateArchive::Kind;
using Reader = std::unique_ptr<archive, int (*)(archive *)>;

constexpr size_t readBlockSize = 64 * 1024;

// A reader of gzip-compressed (or plain) tar archives, no other format.
Reader newReader()
{
    // The reader is freed when it goes out of scope, so the early returns of the callers need no
    // cleanup.
    Reader reader(lib().archive_read_new(), lib().archive_read_free);
    lib().archive_read_support_filter_gzip(reader.get());
    lib().archive_read_support_format_tar(reader.get());
    return reader;
}

AppError unreadable(archive *reader)
{
    // The text belongs to the reader, so it is copied into the error while the reader is still
    // alive. libarchive may have none to give, hence the fallback.
    const char *why = lib().archive_error_string(reader);
    return AppError::decode(QStringLiteral("archive unreadable: ")
                            + (why ? QString::fromUtf8(why) : QStringLiteral("unknown error")));
}

AppError unsafe(const QString &name)
{
    return AppError::storage(QStringLiteral("archive has unsafe entry: ") + name);
}

// A name as the header holds it, when this system writes it back as the same bytes.
std::optional<QString> nameOf(const char *raw)
{
    if (!raw || !*raw)
        return std::nullopt;
    const QByteArray bytes(raw);
    const QString name = QFile::decodeName(bytes);
    // The checks work on the QString while the disk gets bytes. If the two did not match, the name
    // that was checked would not be the name that is written.
    if (QFile::encodeName(name) != bytes)
        return std::nullopt;
    return name;
}

// What one header says, checked as far as a header alone can tell.
std::variant<Entry, AppError> entryOf(archive_entry *header)
{
    const char *rawName = lib().archive_entry_pathname(header);
    const std::optional<QString> name = nameOf(rawName);
    // nameOf() gives nothing both for a missing name and for one that does not survive the round
    // trip; the message tells the two apart.
    if (!name)
        return unsafe(rawName && *rawName ? QString::fromLocal8Bit(rawName) : QStringLiteral("(no name)"));
    if (name->startsWith(QLatin1Char('/')))
        return unsafe(*name);
    QStringList parts;
    // Empty and "." parts are dropped, so "./a//b/" becomes "a/b". checkTree() compares these
    // strings, so a place in the tree must have one spelling only, or a duplicate could go
    // unnoticed.
    for (const QString &part : name->split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String(".."))
            return unsafe(*name);
        if (part != QLatin1String("."))
            parts.append(part);
    }

    Entry entry;
    entry.path = parts.join(QLatin1Char('/'));
    const mode_t mode = lib().archive_entry_mode(header);
    // A hard link names another entry, possibly one outside the tree; set-id bits have no place
    // in a bundle.
    if (lib().archive_entry_hardlink(header) || (mode & (S_ISUID | S_ISGID)))
        return unsafe(*name);
    switch (lib().archive_entry_filetype(header)) {
    case AE_IFDIR:
        entry.kind = Kind::Folder;
        break;
    case AE_IFREG:
        entry.kind = Kind::File;
        entry.size = lib().archive_entry_size(header);
        // writeData() later holds the data against this size, so a file header without one is
        // refused.
        if (!lib().archive_entry_size_is_set(header) || entry.size < 0)
            return unsafe(*name);
        break;
    case AE_IFLNK: {
        entry.kind = Kind::Symlink;
        // An empty target is refused here too. Whether the target leaves the tree is decided in
        // checkTree(), once the other entries are known.
        const std::optional<QString> target = nameOf(lib().archive_entry_symlink(header));
        if (!target)
            return unsafe(*name);
        entry.linkTarget = *target;
        break;
    }
    default:
        return unsafe(*name); // devices, fifos, sockets
    }
    // Only a folder may stand for the top of the tree ("./").
    if (entry.path.isEmpty() && entry.kind != Kind::Folder)
        return unsafe(*name);
    // Group and other bits are dropped at this point: 0755 and 0700 both give 7.
    entry.ownerBits = OwnerOnlyTree::ownerBits(mode);
    return entry;
}

// Whether reading `link`'s target walks through another symlink before its last step: the
// lexical check alone would let "a -> b/.." pass where "b" is itself a symlink to "..".
bool passesThroughSymlink(const Entry &link, const QHash<QString, Kind> &kinds)
{
    // A target is read from the folder that holds the link, so the link's own name comes off:
    // a/b/l starts at a/b. That folder holds no symlink on its way, because checkTree() refuses
    // entries below one before it calls this.
    QStringList at = link.path.split(QLatin1Char('/'));
    at.removeLast();
    const QStringList steps = link.linkTarget.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (qsizetype i = 0; i < steps.size(); ++i) {
        if (steps[i] == QLatin1String("."))
            continue;
        if (steps[i] == QLatin1String("..")) {
            // linkStaysInside() runs first and has already refused such a climb; this keeps
            // removeLast() from being called on an empty list.
            if (at.isEmpty())
                return true;
            at.removeLast();
            continue;
        }
        at.append(steps[i]);
        // For "a -> b/.." the first step gives "b", which is not the last one, so a symlink there
        // ends the walk with true. A target whose last step is a symlink passes, since that link
        // is checked as an entry of its own. A path the archive does not list counts as a folder.
        if (i + 1 < steps.size() && kinds.value(at.join(QLatin1Char('/')), Kind::Folder) == Kind::Symlink)
            return true;
    }
    return false;
}

// The checks that need the whole listing: no name twice, nothing below a file or a symlink (so
// nothing is ever written through one), and every symlink's target inside the tree.
std::optional<AppError> checkTree(const QList<Entry> &entries)
{
    QHash<QString, Kind> kinds;
    for (const Entry &entry : entries) {
        // The top folder has no name that could clash, so it stays out of the map and may appear
        // more than once.
        if (entry.path.isEmpty())
            continue;
        if (kinds.contains(entry.path))
            return unsafe(entry.path);
        kinds.insert(entry.path, entry.kind);
    }
    // This needs a second pass: an archive may list a symlink after the entries below it, so the
    // map must be complete before a parent is looked up.
    for (const Entry &entry : entries) {
        // Cuts the path at each slash, so a/b/c looks up "a" and then "a/b". A parent without an
        // entry of its own counts as a folder, because writeEntry() will make it as one.
        for (qsizetype slash = entry.path.indexOf(QLatin1Char('/')); slash > 0;
             slash = entry.path.indexOf(QLatin1Char('/'), slash + 1)) {
            if (kinds.value(entry.path.left(slash), Kind::Folder) != Kind::Folder)
                return unsafe(entry.path);
        }
        if (entry.kind == Kind::Symlink
            && (!UpdateArchive::linkStaysInside(entry.path, entry.linkTarget) || passesThroughSymlink(entry, kinds)))
            return unsafe(entry.path);
    }
    return std::nullopt;
}

UpdateArchive::Listing readListing(archive *reader)
{
    QList<Entry> entries;
    archive_entry *header = nullptr;
    for (;;) {
        const int status = lib().archive_read_next_header(reader, &header);
        if (status == ARCHIVE_EOF)
            break;
        // Warnings count as failures too: any status other than OK or the end of the archive stops
        // the listing.
        if (status != ARCHIVE_OK)
            return unreadable(reader);
        std::variant<Entry, AppError> entry = entryOf(header);
        if (const AppError *error = std::get_if<AppError>(&entry))
            return *error;
        entries.append(std::get<Entry>(std::move(entry)));
        // Moves past the data to the next header. A failure here rejects the whole archive while
        // nothing has been written yet.
        if (lib().archive_read_data_skip(reader) != ARCHIVE_OK)
            return unreadable(reader);
    }
    // An archive that ends before its first entry raises no error in the loop, so the empty list
    // is turned into one here.
    if (entries.isEmpty())
        return AppError::decode(QStringLiteral("archive unreadable: empty archive"));
    if (std::optional<AppError> error = checkTree(entries))
        return *error;
    return entries;
}

std::optional<QString> writeData(archive *reader, int descriptor, const QString &path, qint64 size)
{
    char buffer[readBlockSize];
    qint64 total = 0;
    for (;;) {
        const la_ssize_t read = lib().archive_read_data(reader, buffer, sizeof buffer);
        if (read < 0)
            return QStringLiteral("cannot read ") + path + QStringLiteral(": ")
                + QString::fromUtf8(lib().archive_error_string(reader));
        if (read == 0)
            break;
        // write() may take fewer bytes than offered, so the rest is offered again: if 40000 of
        // 65536 bytes are taken, the next call gets 25536. A result of 0 counts as a failure,
        // which keeps the loop from running forever.
        for (la_ssize_t done = 0; done < read;) {
            const ssize_t written = ::write(descriptor, buffer + done, size_t(read - done));
            if (written <= 0)
                return QStringLiteral("cannot write ") + path + QStringLiteral(": ")
                    + QString::fromLocal8Bit(std::strerror(errno));
            done += written;
        }
        total += read;
    }
    // The expected size comes from the checked entry, so data that ends early or runs over does
    // not pass as a complete file.
    if (total != size)
        return QStringLiteral("size of ") + path + QStringLiteral(" differs from its header");
    return std::nullopt;
}

// Writes one checked entry below `folder`.
std::optional<QString> writeEntry(archive *reader, const Entry &entry, const QString &folder)
{
    const QString path = folder + QLatin1Char('/') + entry.path;
    // The entry's owner bits are not used for a folder: makeFolder() gives 0700, so files can
    // still be written into it.
    if (entry.kind == Kind::Folder)
        return OwnerOnlyTree::makeFolder(folder, path);
    // An archive need not list the folders above a file or link, so missing ones are made here;
    // makeFolder() accepts those already there.
    const QString parent = path.left(path.lastIndexOf(QLatin1Char('/')));
    if (parent != folder) {
        if (std::optional<QString> error = OwnerOnlyTree::makeFolder(folder, parent))
            return error;
    }
    if (entry.kind == Kind::Symlink)
        return OwnerOnlyTree::makeLink(path, entry.linkTarget);
    QString error;
    const int descriptor = OwnerOnlyTree::createFile(path, &error);
    if (descriptor < 0)
        return error;
    const std::optional<QString> dataError = writeData(reader, descriptor, path, entry.size);
    // Must run even when the data failed, since it closes the descriptor. The data error is then
    // the one reported, as it came first.
    const std::optional<QString> finishError = OwnerOnlyTree::finishFile(descriptor, path, entry.ownerBits);
    return dataError ? dataError : finishError;
}

} // namespace

UpdateArchive::Listing UpdateArchive::inspect(const QByteArray &bytes)
{
    if (std::optional<AppError> error = LibArchive::open())
        return *error;
    const Reader reader = newReader();
    // libarchive reads from this buffer without copying it, so `bytes` has to outlive the reader.
    if (lib().archive_read_open_memory(reader.get(), bytes.constData(), size_t(bytes.size())) != ARCHIVE_OK)
        return unreadable(reader.get());
    return readListing(reader.get());
}

std::optional<AppError> UpdateArchive::unpack(const QString &archivePath, const QString &folder)
{
    if (std::optional<AppError> error = LibArchive::open())
        return error;
    const int descriptor = ::open(QFile::encodeName(archivePath).constData(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return AppError::storage(QStringLiteral("cannot open the archive: ") + QString::fromLocal8Bit(std::strerror(errno)));
    // Declared before the readers and so run after they are freed; archive_read_open_fd leaves
    // closing the descriptor to its caller.
    const auto closeArchive = qScopeGuard([descriptor] { ::close(descriptor); });

    QList<Entry> entries;
    {
        // The inner block frees the first reader before the file is rewound. A reader cannot start
        // over, so the second pass gets a new one.
        const Reader reader = newReader();
        if (lib().archive_read_open_fd(reader.get(), descriptor, readBlockSize) != ARCHIVE_OK)
            return unreadable(reader.get());
        Listing listing = readListing(reader.get());
        if (const AppError *error = std::get_if<AppError>(&listing))
            return *error;
        entries = std::get<QList<Entry>>(std::move(listing));
    }

    // The second reading comes from the file that was checked, not from whatever its name holds now.
    if (::lseek(descriptor, 0, SEEK_SET) != 0)
        return AppError::storage(QStringLiteral("cannot read the archive again"));
    const Reader reader = newReader();
    if (lib().archive_read_open_fd(reader.get(), descriptor, readBlockSize) != ARCHIVE_OK)
        return unreadable(reader.get());
    for (const Entry &planned : std::as_const(entries)) {
        archive_entry *header = nullptr;
        if (lib().archive_read_next_header(reader.get(), &header) != ARCHIVE_OK)
            return unreadable(reader.get());
        // The open descriptor pins the file but not its content, which could be rewritten between
        // the two readings. Each header is therefore parsed again, and path, kind, owner bits,
        // size and link target must all equal the checked entry before it is written.
        const std::variant<Entry, AppError> read = entryOf(header);
        if (!std::holds_alternative<Entry>(read) || std::get<Entry>(read) != planned)
            return AppError::decode(QStringLiteral("archive unreadable: it changed while it was read"));
        if (planned.path.isEmpty())
            continue; // the archive's own top folder is `folder`
        if (const std::optional<QString> error = writeEntry(reader.get(), planned, folder))
            return AppError::storage(QStringLiteral("cannot unpack the archive: ") + *error);
    }
    return std::nullopt;
}

bool UpdateArchive::linkStaysInside(const QString &linkPath, const QString &target)
{
    if (target.isEmpty() || target.startsWith(QLatin1Char('/')))
        return false;
    // The link's own folder is where its target starts from.
    QStringList linkParts = linkPath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    linkParts.removeAll(QStringLiteral("."));
    // Counts the folders between the root and the current place. A link at bin/lib/x starts at 2,
    // so ../../a goes 1, 0, 1 and stays inside, while ../../../a reaches -1 and is refused.
    qsizetype depth = linkParts.size() - 1;
    for (const QString &part : target.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String(".."))
            --depth;
        else if (part != QLatin1String("."))
            ++depth;
        // Tested after each part, not just at the end: from the top level, "../t/a" would finish
        // at 1 although its first step has already left the tree.
        if (depth < 0)
            return false;
    }
    return true;
}
