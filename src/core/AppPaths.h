#pragma once

#include <QString>

// The application's own folders, in the XDG layout of a Linux desktop:
//  - data (what a Mac keeps in Application Support): $XDG_DATA_HOME/kestrel9, default ~/.local/share/kestrel9
//  - state:                                            $XDG_STATE_HOME/kestrel9, default ~/.local/state/kestrel9
//  - logs (a Mac's Library/Logs):                      <state>/Logs
//  - config (the user defaults):                       $XDG_CONFIG_HOME/kestrel9, default ~/.config/kestrel9
//  - cache (Qt's own caches):                          $XDG_CACHE_HOME/kestrel9, default ~/.cache/kestrel9
// Paths are resolved from the environment at every call, so a test can point them elsewhere.
class AppPaths
{
public:
    static QString dataDirectory();
    static QString stateDirectory();
    static QString logsDirectory();
    static QString configDirectory();
    static QString cacheDirectory();

    // Creates `path` and any missing parents; the folders created are owner-only (0700) because
    // they hold messages, credentials and keys. Returns false when the folder is not there afterwards.
    static bool ensurePrivateDirectory(const QString &path);

    // Restricts an existing file to its owner (0600).
    static bool makeOwnerOnly(const QString &filePath);

    // Creates `filePath` empty and owner-only (0600) when it does not exist yet. For files that a
    // library creates or rewrites itself: SQLite gives its "-wal" and "-shm" files the mode of
    // the database, and QSaveFile gives a rewritten file the mode of the one it replaces.
    static void createOwnerOnlyFile(const QString &filePath);

    // Replaces `filePath` with `bytes` atomically; the file is owner-only (0600) from its first byte.
    // Returns false, leaving any earlier file untouched, when any part of the write fails.
    static bool writeOwnerOnlyFile(const QString &filePath, const QByteArray &bytes, QString *error = nullptr);

private:
    static QString xdgBase(const char *variable, const char *fallbackBelowHome);
};
