#pragma once

#include <QString>

#include <optional>

// Writes a tree that only its owner may read: folders 0700, files with nothing but their owner's
// permission bits (a 0755 program becomes 0700, a 0644 file 0600), symlinks as given. Nothing is
// ever written through a symlink or over something already there. Each operation gives none on
// success, otherwise what went wrong, naming the path. Used for unpacked and staged update bundles.
class OwnerOnlyTree
{
public:
    OwnerOnlyTree() = delete;

    // The owner's bits of `mode` (0..7), as they are kept.
    static int ownerBits(unsigned mode) { return int(mode >> 6) & 07; }

    // A folder at `path` (0700), and any missing folders above it up to and excluding `root`; one
    // that exists already is fine when it is a real folder.
    static std::optional<QString> makeFolder(const QString &root, const QString &path);
    // A new file at `path` (which must not exist yet), open for writing; -1 when it cannot be made.
    static int createFile(const QString &path, QString *error);
    // Closes a file made by createFile, giving it the owner's bits `ownerBits`.
    static std::optional<QString> finishFile(int descriptor, const QString &path, int ownerBits);
    static std::optional<QString> makeLink(const QString &path, const QString &target);
    // Copies the tree at `source` (not following its symlinks) to `destination`, which must not exist.
    static std::optional<QString> copy(const QString &source, const QString &destination);
};
