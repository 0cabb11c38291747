#pragma once

#include <QString>

// Where short-lived private files go, such as the audio of a voice note being recorded or played:
// below the session's runtime folder (memory only, removed at log-out) when there is one, else
// below the application's cache folder. Unlike the system temporary folder, neither is shared
// with other users.
//
// Each data folder has a folder of its own there, named after it as the instance lock is: only one
// process runs on a data folder (SingleInstanceGuard), so what lies in that folder when a process
// starts was left by an earlier one that ended without cleaning up, and is never another running
// instance's.
class RuntimeFolder
{
public:
    // The folder `name` for such files; the caller creates it with AppPaths::ensurePrivateDirectory.
    static QString path(const QString &name);

    // The folder of this data folder's short-lived files, holding every `path`.
    static QString instanceFolder();

    // The name part that tells data folders apart, in this folder's name and the instance socket's:
    // the first 24 hex digits of the SHA-256 of the cleaned path.
    static QString dataFolderKey(const QString &dataDirectory);

    // Removes everything in instanceFolder(). Only for the one instance on the data folder, before
    // it makes any such file. Returns the number of files removed.
    static int removeLeftovers();
};
