#pragma once

#include "core/AppError.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <variant>

// The updater's work on files and child processes: run a tool with a bounded wait, unpack an
// update artefact (a gzip tar, checked entry by entry first, UpdateArchive) into a private folder
// and remove it again, check the artefact's SHA-256, the bundle's signed manifest and its fitness
// to run here, copy the bundle to its staging place, and write and start the swap helper.
// Unpacking and staging run in this process and write owner-only trees (folders 0700, files with
// their owner's bits alone); the only child is the shell that starts the swap helper. Every
// operation returns its value or an AppError; none throws. They block their caller, so the
// updater runs the long ones off the main thread. Never instantiated.
class MacUpdateInstaller
{
public:
    MacUpdateInstaller() = delete;

    struct ProcessResult {
        int exitCode = 0;
        QByteArray stdout;
        QByteArray stderr;
    };
    // An unpacked artefact: the private folder it was unpacked into.
    struct MountedDMG {
        QString mountPoint;
    };

    // No error: the step succeeded.
    using Outcome = std::optional<AppError>;

    // A child that has not finished by then is killed and its step fails.
    static constexpr std::chrono::minutes childProcessBound{5};
    // The main program inside a bundle.
    static inline const QString bundleExecutable = QStringLiteral("bin/kestrel9");

    static std::variant<ProcessResult, AppError> run(const QString &executable, const QStringList &arguments,
                                                     std::chrono::milliseconds bound = childProcessBound);

    // The folder that update artefacts are downloaded and unpacked in: owner-only, in the cache.
    static QString updatesDirectory();
    // The folder that holds the staging folder and the swap helper, in the application's data.
    static QString installDirectory();

    // Checks every entry of the archive, refuses an unsafe one, then unpacks it into a fresh
    // "kestrel9-mnt-XXXXXX" folder of the updates folder.
    static std::variant<MountedDMG, AppError> attachDMG(const QString &archivePath);
    // Removes the unpacked folder; a failure is only logged.
    static void detachDMG(const MountedDMG &mounted);
    // Removes unpacked folders an earlier run left behind (never following a symlink).
    static void sweepStaleMounts();

    static Outcome verifySHA256(const QString &filePath, const QString &expected);
    // The bundle's manifest carries a valid signature of the configured key, names the configured
    // team, and describes the bundle's tree exactly.
    static Outcome verifyTeamSignature(const QString &bundlePath);
    // The bundle can run here and is the offered build: its program is an executable ELF file for
    // this machine, nothing is setuid, setgid or writable by others, no symlink leaves it, and its
    // signed manifest names `offeredVersion` and this platform.
    static Outcome assessGatekeeper(const QString &bundlePath, const QString &offeredVersion);
    // Copies the bundle to `destination`, replacing what is there, as an owner-only tree; the
    // folders above it in the application's data are made or narrowed to 0700.
    static Outcome stage(const QString &source, const QString &destination);
    // True when the volume of `path` has at least `bytes` free, or when that cannot be read.
    static bool hasFreeSpace(qint64 bytes, const QString &path);

    // The running bundle (the ".app" folder above the program's "bin"), or none for a build that
    // does not run from a bundle.
    static std::optional<QString> runningBundlePath();
    static void setRunningBundleForTesting(std::optional<QString> bundlePath);
    // The running bundle sits directly in the configured applications folder.
    static bool isInApplicationsFolder();
    static bool isParentWritable();
    // Writes the swap helper (0700) beside the staging folder and starts it detached.
    static Outcome spawnSwapHelper(const QString &stagedBundlePath);

    // Deletes the copies a swap leaves beside the running bundle, and reports (once) a swap that
    // failed after the previous build had quit.
    static void removeSwapLeftovers();
    static void deleteIfExists(const QString &path);

private:
    static std::optional<QString> unsafeEntryOf(const QString &bundlePath);
    static bool ensurePrivateFolders(const QString &folder);
};
