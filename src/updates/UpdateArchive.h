#pragma once

#include "core/AppError.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <variant>

// The update artefact, a gzip tar, read with libarchive entry by entry. Names, types and link
// targets come from the archive's own headers, and every header is checked before anything is
// written. Only folders, plain files and symlinks pass, under relative names without "..", none
// set-user-id or set-group-id, none named twice and none below a symlink or a file; a symlink's
// target stays inside the tree without passing through another symlink on its way. Hard links,
// devices, fifos and sockets are refused, and so is a name this system cannot write back as read.
//
// Unpacked, the tree is its owner's alone: folders 0700, files with only their owner's
// permission bits (OwnerOnlyTree). Everything runs in this process; no child is started.
class UpdateArchive
{
public:
    enum class Kind { Folder, File, Symlink };

    struct Entry {
        // Relative and "/"-separated, without "." or empty components; empty for the archive's
        // own top folder ("./").
        QString path;
        Kind kind = Kind::File;
        // The owner's permission bits (0..7).
        int ownerBits = 0;
        qint64 size = 0; // files only
        QString linkTarget; // symlinks only, exactly as the header holds it

        bool operator==(const Entry &) const = default;
    };
    using Listing = std::variant<QList<Entry>, AppError>;

    UpdateArchive() = delete;

    // Reads and checks every header of the archive held in `bytes`; nothing is written. The
    // entries in archive order, or decode "archive unreadable: <why>" for an archive libarchive
    // cannot read to its end, or storage "archive has unsafe entry: <name>".
    static Listing inspect(const QByteArray &bytes);
    // Checks the archive at `archivePath` as inspect() does, then, only when every entry passes,
    // reads it a second time from the same open file and writes it into the existing, empty
    // folder `folder`. On an error part of the tree may be written; the caller removes the folder.
    static std::optional<AppError> unpack(const QString &archivePath, const QString &folder);

    // Whether a symlink at `linkPath` (relative to the tree's root) pointing at `target` stays in
    // the tree when read as written: a relative target whose ".." never climbs above the root.
    static bool linkStaysInside(const QString &linkPath, const QString &target);
};
