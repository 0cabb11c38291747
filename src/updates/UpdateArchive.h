#pragma once

#include "core/AppError.h"

#include <QByteArray>
#include <QString>

#include <optional>

// The update artefact is a gzip tar. Before anything is unpacked, its verbose listing ("tar -tvzf")
// is read entry by entry: only plain files, folders and symlinks that stay inside the tree, under
// relative names without "..", are let through.
class UpdateArchive
{
public:
    UpdateArchive() = delete;

    // None when every entry of `listing` is safe to unpack; otherwise decode "archive listing
    // unparseable: <line>" or storage "archive has unsafe entry: <name>".
    static std::optional<AppError> checkListing(const QByteArray &listing);

    // Whether a symlink at `linkPath` (relative to the tree's root) pointing at `target` stays in
    // the tree: a relative target whose ".." never climbs above the root.
    static bool linkStaysInside(const QString &linkPath, const QString &target);
};
