#pragma once

#include <QString>

// Where short-lived private files go, such as the audio of a voice note being recorded or played:
// below the session's runtime folder (memory only, removed at log-out) when there is one, else
// below the application's cache folder. Unlike the system temporary folder, neither is shared
// with other users.
class RuntimeFolder
{
public:
    // The folder `name` for such files; the caller creates it with AppPaths::ensurePrivateDirectory.
    static QString path(const QString &name);
};
