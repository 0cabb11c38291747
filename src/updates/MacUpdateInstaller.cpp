/*
 * Carries an update from a downloaded archive to a running swap helper, in static steps that each
 * answer with a value or an AppError. An archive is hashed, unpacked under updatesDirectory(),
 * checked as a bundle, copied to its staging place and handed to a shell script that gets the
 * paths of both bundles. verifyTeamSignature() has to pass before assessGatekeeper(), which reads
 * the manifest again without checking its signature. The steps share no state except the
 * mutex-guarded override of the running bundle's path; everything else passes through arguments
 * and the file system.
 */
#include "updates/MacUpdateInstaller.h"

#include "core/AppLog.h"
#include "core/AppPaths.h"
#include "core/BundleInfo.h"
#include "core/WireConstants.h"
#include "telemetry/NonFatalReporter.h"
#include "updates/OwnerOnlyTree.h"
#include "updates/SwapHelperScript.h"
#include "updates/UpdateArchive.h"
#include "updates/UpdateManifest.h"
#include "updates/UpdateTrust.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QStorageInfo>

#include <sys/stat.h>

#include <cstdlib>
#include <elf.h>
#include <mutex>

namespace {

// Guards runningBundleOverride, which one thread may set while another asks for the running
// bundle.
std::mutex runningBundleMutex;
// Two levels on purpose: the outer optional says whether an override is set at all, the inner one
// is the answer to give. An outer value holding an empty inner one therefore means "not running
// from a bundle", not "no override".
std::optional<std::optional<QString>> runningBundleOverride;

// attachDMG() names its folders with this prefix and sweepStaleMounts() finds them by it, so both
// must go on using the same text.
const QString mountPrefix = QStringLiteral("kestrel9-mnt-");

// Decodes and encodes again to detect bytes that are not UTF-8. A lone byte FF decodes to U+FFFD,
// which encodes as EF BF BD; that differs from the input, so the result is empty rather than
// garbled text.
QString utf8OrEmpty(const QByteArray &bytes)
{
    const QString text = QString::fromUtf8(bytes);
    return text.toUtf8() == bytes ? text : QString();
}

AppError signatureFailure(const QString &reason)
{
    return AppError::crypto(QStringLiteral("Team-ID signature check failed: ") + reason);
}

AppError assessmentFailure(const QString &reason)
{
    return AppError::crypto(QStringLiteral("notarization/Gatekeeper rejected: ") + reason);
}

// None stands for a file that cannot be opened as well as for one over the bound; a file of
// exactly `bound` bytes is still read. An empty file gives an empty array, not none. The size is
// compared before reading, so an oversized file is not loaded first.
std::optional<QByteArray> readBounded(const QString &path, qint64 bound)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > bound)
        return std::nullopt;
    return file.readAll();
}

// The ELF machine this program was built for.
quint16 runningMachine()
{
#if defined(__x86_64__)
    return EM_X86_64;
#elif defined(__aarch64__)
    return EM_AARCH64;
#elif defined(__i386__)
    return EM_386;
#elif defined(__arm__)
    return EM_ARM;
#elif defined(__riscv)
    return EM_RISCV;
#else
    // On a machine not listed above, assessGatekeeper() refuses any program whose header names a
    // real machine, because none of those equals EM_NONE.
    return EM_NONE;
#endif
}

// The machine an ELF file's header names, or none when it is not an ELF file.
std::optional<quint16> elfMachine(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // The identification takes 16 bytes, then e_type and e_machine take two each, so 20 bytes are
    // enough and a shorter file cannot be a usable ELF program.
    const QByteArray header = file.read(EI_NIDENT + 4);
    if (header.size() < EI_NIDENT + 4 || !header.startsWith(ELFMAG))
        return std::nullopt;
    // The step through quint8 matters where char is signed: the byte B7 would otherwise widen to
    // FFB7 instead of 00B7 and spoil the combined value.
    const auto byte = [&](int index) { return quint16(quint8(header[index])); };
    // e_type (2 bytes) follows the identification, then e_machine, in the file's byte order.
    const bool bigEndian = header[EI_DATA] == ELFDATA2MSB;
    // e_machine lies at offsets 18 and 19. A little-endian AArch64 program has B7 00 there, so 00
    // is shifted up and B7 joined below, giving 183, which is EM_AARCH64. A big-endian file stores
    // the high byte first, hence the swapped indexes.
    return bigEndian ? quint16(byte(EI_NIDENT + 2) << 8 | byte(EI_NIDENT + 3))
                     : quint16(byte(EI_NIDENT + 3) << 8 | byte(EI_NIDENT + 2));
}

} // namespace

// Blocks until the child ends or the bound runs out. An AppError means it did not start or did not
// finish in time; a child that ran and failed still gives a ProcessResult, so the caller has to
// look at exitCode itself.
std::variant<MacUpdateInstaller::ProcessResult, AppError>
MacUpdateInstaller::run(const QString &executable, const QStringList &arguments, std::chrono::milliseconds bound)
{
    QProcess process;
    process.setProgram(executable);
    process.setArguments(arguments);
    // A child that reads its input meets end of file at once instead of waiting for text that
    // nobody will type.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForStarted()) {
        const AppError error = AppError::unexpected(
            AppError::Underlying{QStringLiteral("QProcess"), process.errorString()});
        captureNonFatal(error, [&] { return QStringLiteral("MacUpdateInstaller.run(") + executable + QLatin1Char(')'); });
        return error;
    }
    if (!process.waitForFinished(int(bound.count()))) {
        process.kill();
        // Waits for the killed child to be gone, so the QProcess is not destroyed while its
        // process still runs.
        process.waitForFinished();
        return AppError::storage(QStringLiteral("%1 did not finish within %2 s")
                                     .arg(QFileInfo(executable).fileName())
                                     .arg(std::chrono::duration_cast<std::chrono::seconds>(bound).count()));
    }
    ProcessResult result;
    // exitCode() means nothing after a crash, so a child ended by a signal is given -1 and cannot
    // pass for a success with code 0.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.stdout = process.readAllStandardOutput();
    result.stderr = process.readAllStandardError();
    return result;
}

QString MacUpdateInstaller::updatesDirectory()
{
    // The folder is made and its mode set on every call, so callers may use the path straight
    // away, even if the cache was emptied in the meantime.
    const QString path = AppPaths::cacheDirectory() + QStringLiteral("/updates");
    AppPaths::ensurePrivateDirectory(path);
    // A folder made earlier with a wider mode is narrowed: nobody else may place files in it.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

QString MacUpdateInstaller::installDirectory()
{
    // Builds the path only and creates nothing; stage() makes the folders above its destination
    // when it needs them.
    const QString identifier = BundleInfo::string(BundleInfo::identifierKey).value_or(fallbackBundleIdentifier);
    return AppPaths::dataDirectory() + QLatin1Char('/') + identifier + QStringLiteral("/Updates");
}

std::variant<MacUpdateInstaller::MountedDMG, AppError> MacUpdateInstaller::attachDMG(const QString &archivePath)
{
    // mkdtemp() writes the chosen name over the X characters in this very buffer, so the path must
    // be read back from it afterwards. It also creates the folder with mode 0700 and under a name
    // not yet in use.
    QByteArray folderTemplate = QFile::encodeName(updatesDirectory() + QLatin1Char('/') + mountPrefix + QStringLiteral("XXXXXX"));
    if (!::mkdtemp(folderTemplate.data()))
        return AppError::storage(QStringLiteral("cannot create an unpacking folder"));
    const MountedDMG mounted{QFile::decodeName(folderTemplate)};
    // Read in this process: an application that is killed leaves nothing unpacking behind it.
    if (const std::optional<AppError> failure = UpdateArchive::unpack(archivePath, mounted.mountPoint)) {
        // A failed unpacking may have written part of the tree, and the caller gets no MountedDMG
        // to remove it with, so it is removed here.
        detachDMG(mounted);
        return *failure;
    }
    return mounted;
}

void MacUpdateInstaller::detachDMG(const MountedDMG &mounted)
{
    if (!QDir(mounted.mountPoint).removeRecursively())
        AppLog::info(QStringLiteral("⬆️ removing unpacked update %1 failed").arg(mounted.mountPoint));
}

// Each matching folder counts as stale, since nothing marks one as in use. The caller must
// therefore have no unpacking under way; MacUpdater::checkForUpdate() calls this before it asks
// for an update.
void MacUpdateInstaller::sweepStaleMounts()
{
    const QDir updates(updatesDirectory());
    const QFileInfoList entries = updates.entryInfoList({mountPrefix + QLatin1Char('*')},
                                                        QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        // A symlink is never followed into whatever it points at.
        if (entry.isSymLink() || entry.ownerId() != ::getuid())
            continue;
        QDir(entry.filePath()).removeRecursively();
        AppLog::info(QStringLiteral("⬆️ swept stale update mount %1").arg(entry.filePath()));
    }
}

MacUpdateInstaller::Outcome MacUpdateInstaller::verifySHA256(const QString &filePath, const QString &expectedDigest)
{
    // toHex() writes lower-case digits, so the expected digest is brought to the same form: " AB12
    // " becomes "ab12". An empty digest is refused as a configuration error before the file is
    // opened.
    const QString expected = expectedDigest.trimmed().toLower();
    if (expected.isEmpty())
        return AppError::invalidConfiguration(QStringLiteral("empty sha256 in /macos-update response"));
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        const AppError error = AppError::unexpected(AppError::Underlying{QStringLiteral("QFile"), file.errorString()});
        captureNonFatal(error, "MacUpdateInstaller.verifySHA256.open");
        return error;
    }
    // One streaming pass: an artefact of any size is never held in memory whole.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray chunk(1024 * 1024, Qt::Uninitialized);
    for (;;) {
        const qint64 read = file.read(chunk.data(), chunk.size());
        if (read < 0) {
            const AppError error = AppError::unexpected(AppError::Underlying{QStringLiteral("QFile"), file.errorString()});
            captureNonFatal(error, "MacUpdateInstaller.verifySHA256.read");
            return error;
        }
        // Zero marks the end of the file and a negative value an error. They must stay apart, or a
        // read that broke off would be hashed as if the file were complete.
        if (read == 0)
            break;
        // Only the bytes just read are added, because the last read rarely fills the buffer. A
        // file of 2.5 MiB can come as 1, 1 and 0.5 MiB, and the rest of the buffer then still
        // holds older data.
        hash.addData(QByteArrayView(chunk.constData(), read));
    }
    const QString actual = QString::fromLatin1(hash.result().toHex());
    if (actual != expected)
        return AppError::crypto(QStringLiteral("sha256 mismatch: expected %1 got %2").arg(expected, actual));
    return std::nullopt;
}

// The order carries the proof: the signature is checked over the manifest's raw bytes, only then
// are those bytes parsed, and only then is the tree on disk compared with what they say. Parsing
// earlier would act on content that nobody has vouched for yet.
MacUpdateInstaller::Outcome MacUpdateInstaller::verifyTeamSignature(const QString &bundlePath)
{
    const QString manifestFile = bundlePath + QLatin1Char('/') + UpdateManifest::manifestPath;
    const QString signatureFile = bundlePath + QLatin1Char('/') + UpdateManifest::signaturePath;
    for (const QString &required : {manifestFile, signatureFile}) {
        // isFile() follows links and is true for a link to a file, so links are ruled out
        // separately.
        if (!QFileInfo(required).isFile() || QFileInfo(required).isSymLink())
            return signatureFailure(QStringLiteral("code signature missing: ") + required);
    }
    const std::optional<QByteArray> manifestBytes = readBounded(manifestFile, UpdateManifest::maxManifestBytes);
    const std::optional<QByteArray> signature = readBounded(signatureFile, 1024);
    if (!manifestBytes || !signature)
        return signatureFailure(QStringLiteral("code signature unreadable"));

    const UpdateTrust trust = UpdateTrust::configured();
    if (trust.publicKey.isEmpty())
        return signatureFailure(QStringLiteral("this build has no update signing key"));
    if (!UpdateManifest::signatureHolds(*manifestBytes, *signature, trust.publicKey))
        return signatureFailure(QStringLiteral("signature does not match the manifest"));

    const auto parsed = UpdateManifest::parse(*manifestBytes);
    if (const QString *error = std::get_if<QString>(&parsed))
        return signatureFailure(*error);
    const UpdateManifest &manifest = std::get<UpdateManifest>(parsed);
    // The test for an empty configured team is needed because a manifest with an empty team would
    // otherwise equal it and pass.
    if (trust.teamId.isEmpty() || manifest.teamId != trust.teamId)
        return signatureFailure(QStringLiteral("team %1 is not %2").arg(manifest.teamId, trust.teamId));

    // Builds a second manifest from the files actually present, so the comparison is between the
    // signed description and the real tree.
    const auto described = UpdateManifest::describe(bundlePath);
    if (const QString *error = std::get_if<QString>(&described))
        return signatureFailure(*error);
    if (const std::optional<QString> difference = manifest.differenceFrom(std::get<UpdateManifest>(described)))
        return signatureFailure(*difference);
    return std::nullopt;
}

// Returns the first entry that breaks a rule, worded for an error message, or none when all
// entries pass. The iterator is not told to follow links, so it lists a link without walking into
// its target.
std::optional<QString> MacUpdateInstaller::unsafeEntryOf(const QString &bundlePath)
{
    const QDir bundle(bundlePath);
    QDirIterator entries(bundlePath, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QString absolute = entries.next();
        const QString relative = bundle.relativeFilePath(absolute);
        struct stat info {};
        // lstat() describes a link itself where stat() would describe its target. An entry that
        // cannot be examined counts as unsafe.
        if (::lstat(QFile::encodeName(absolute).constData(), &info) != 0)
            return QStringLiteral("unreadable entry ") + relative;
        if (S_ISLNK(info.st_mode)) {
            const std::optional<QString> target = UpdateManifest::linkTarget(absolute);
            if (!target || !UpdateArchive::linkStaysInside(relative, *target))
                return QStringLiteral("symlink leaves the bundle: ") + relative;
            // A link is done here because its own mode bits say nothing: on Linux they read 0777,
            // so the check for entries writable by others would refuse every link.
            continue;
        }
        if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
            return QStringLiteral("special file: ") + relative;
        if (info.st_mode & (S_ISUID | S_ISGID))
            return QStringLiteral("setuid or setgid: ") + relative;
        if (info.st_mode & S_IWOTH)
            return QStringLiteral("writable by others: ") + relative;
    }
    return std::nullopt;
}

// Goes from the main program's file to the whole tree and then to the manifest, and stops at the
// first failure. Its answer relies on verifyTeamSignature() having accepted the same folder
// before.
MacUpdateInstaller::Outcome MacUpdateInstaller::assessGatekeeper(const QString &bundlePath, const QString &offeredVersion)
{
    const QString program = bundlePath + QLatin1Char('/') + bundleExecutable;
    const QFileInfo programInfo(program);
    if (!programInfo.exists() || programInfo.isSymLink() || !programInfo.isFile())
        return assessmentFailure(bundleExecutable + QStringLiteral(" is missing"));
    if (!programInfo.isExecutable())
        return assessmentFailure(bundleExecutable + QStringLiteral(" is not executable"));
    const std::optional<quint16> machine = elfMachine(program);
    if (!machine)
        return assessmentFailure(bundleExecutable + QStringLiteral(" is not an ELF program"));
    if (*machine != runningMachine())
        return assessmentFailure(bundleExecutable + QStringLiteral(" is built for another machine"));
    if (const std::optional<QString> unsafe = unsafeEntryOf(bundlePath))
        return assessmentFailure(*unsafe);

    // The signature check has proven the manifest; here it must also be the build on offer, for
    // this platform, so an older signed build cannot be replayed.
    const std::optional<QByteArray> manifestBytes =
        readBounded(bundlePath + QLatin1Char('/') + UpdateManifest::manifestPath, UpdateManifest::maxManifestBytes);
    if (!manifestBytes)
        return assessmentFailure(QStringLiteral("manifest unreadable"));
    const auto parsed = UpdateManifest::parse(*manifestBytes);
    if (const QString *error = std::get_if<QString>(&parsed))
        return assessmentFailure(*error);
    const UpdateManifest &manifest = std::get<UpdateManifest>(parsed);
    // The versions are compared as text, not by rank: a manifest that says "1.2" does not match an
    // offer of "1.2.0".
    if (manifest.version != offeredVersion)
        return assessmentFailure(QStringLiteral("bundle is version %1, offered %2").arg(manifest.version, offeredVersion));
    if (manifest.platform != UpdateTrust::platform())
        return assessmentFailure(QStringLiteral("bundle is for %1, this is %2").arg(manifest.platform, UpdateTrust::platform()));
    return std::nullopt;
}

MacUpdateInstaller::Outcome MacUpdateInstaller::stage(const QString &source, const QString &destination)
{
    const QFileInfo target(destination);
    bool prepared = ensurePrivateFolders(target.absolutePath());
    // exists() follows links and is false for a dangling one, so isSymLink() is asked as well. A
    // link at the destination is removed as a link, and the folder it points at keeps its
    // contents.
    if (prepared && (target.exists() || target.isSymLink()))
        prepared = target.isDir() && !target.isSymLink() ? QDir(destination).removeRecursively()
                                                         : QFile::remove(destination);
    if (!prepared) {
        const AppError error = AppError::unexpected(
            AppError::Underlying{QStringLiteral("QDir"), QStringLiteral("cannot prepare ") + destination});
        captureNonFatal(error, "MacUpdateInstaller.stage.prepare");
        return error;
    }
    // The staged copy is its owner's alone, like everything else the application keeps.
    if (const std::optional<QString> failure = OwnerOnlyTree::copy(source, destination))
        return AppError::storage(QStringLiteral("copy stage failed: ") + *failure);
    return std::nullopt;
}

bool MacUpdateInstaller::ensurePrivateFolders(const QString &folder)
{
    // The folders of the application's data down to `folder`, each made or narrowed to 0700.
    const QString data = AppPaths::dataDirectory();
    if (!AppPaths::ensurePrivateDirectory(folder))
        return false;
    // Climbs from the folder towards the data directory. With data directory D and folder D/a/b,
    // it narrows D/a/b and D/a, then stops at D, which does not start with "D/". A folder outside
    // D is not touched by the loop.
    for (QString at = QDir::cleanPath(folder); at.startsWith(data + QLatin1Char('/')); at = QFileInfo(at).path())
        QFile::setPermissions(at, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return true;
}

bool MacUpdateInstaller::hasFreeSpace(qint64 bytes, const QString &path)
{
    const QStorageInfo volume(path);
    // An unknown amount counts as enough, so a volume that does not report its space does not
    // block an update.
    if (!volume.isValid() || volume.bytesAvailable() < 0)
        return true;
    return volume.bytesAvailable() >= bytes;
}

std::optional<QString> MacUpdateInstaller::runningBundlePath()
{
    {
        const std::lock_guard lock(runningBundleMutex);
        if (runningBundleOverride)
            return *runningBundleOverride;
    }
    // The program sits in the bundle's "bin" folder, so /opt/X.app/bin leads to /opt/X.app. The
    // path is canonical, with links resolved, and empty if the folder does not exist, which then
    // fails the ".app" test.
    const QString bundle = QFileInfo(QCoreApplication::applicationDirPath() + QStringLiteral("/..")).canonicalFilePath();
    if (!bundle.endsWith(QLatin1String(".app")))
        return std::nullopt;
    return bundle;
}

void MacUpdateInstaller::setRunningBundleForTesting(std::optional<QString> bundlePath)
{
    const std::lock_guard lock(runningBundleMutex);
    // Passing none sets an override that says "no bundle"; it does not bring back the real lookup.
    runningBundleOverride = std::move(bundlePath);
}

bool MacUpdateInstaller::isInApplicationsFolder()
{
    const std::optional<QString> bundle = runningBundlePath();
    if (!bundle)
        return false;
    // The configured folder is resolved through links so that it compares with the canonical
    // bundle path, and is empty if it does not exist. Only a direct child matches: with folder
    // /apps, /apps/X.app does and /apps/sub/X.app does not.
    const QString folder = QFileInfo(UpdateTrust::configured().applicationsFolder).canonicalFilePath();
    return !folder.isEmpty() && QFileInfo(*bundle).absolutePath() == folder;
}

bool MacUpdateInstaller::isParentWritable()
{
    const std::optional<QString> bundle = runningBundlePath();
    // The parent is what counts, because the copies of a swap lie beside the bundle and creating
    // or renaming them needs write access there.
    return bundle && QFileInfo(QFileInfo(*bundle).absolutePath()).isWritable();
}

MacUpdateInstaller::Outcome MacUpdateInstaller::spawnSwapHelper(const QString &stagedBundlePath)
{
    const std::optional<QString> running = runningBundlePath();
    if (!running)
        return AppError::storage(QStringLiteral("not running from an application bundle"));
    // Goes up two levels from the staged bundle: for U/staged/X.app the script is written into U,
    // outside the folder that holds the bundle.
    const QString scriptPath = QFileInfo(QFileInfo(stagedBundlePath).absolutePath()).absolutePath()
        + QLatin1Char('/') + SwapHelperScript::fileName;

    // QSaveFile writes to a temporary file and puts it in place on commit(), so a failed write
    // does not leave half a script under the final name.
    QSaveFile script(scriptPath);
    const bool written = script.open(QIODevice::WriteOnly) && script.write(SwapHelperScript::text().toUtf8()) >= 0
        && script.commit()
        && QFile::setPermissions(scriptPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (!written) {
        const AppError error = AppError::unexpected(AppError::Underlying{QStringLiteral("QSaveFile"), script.errorString()});
        captureNonFatal(error, "MacUpdateInstaller.spawnSwapHelper.write");
        return error;
    }

    // The "&" lets the shell return at once, nohup keeps the helper alive through a hangup, and
    // the redirection keeps it from holding the pipes that run() reads. The script receives the
    // process id, the staged bundle and the running bundle, in that order; both paths are quoted
    // for the shell.
    const QString command = QStringLiteral("nohup /bin/sh %1 %2 %3 %4 >/dev/null 2>&1 &")
                                .arg(SwapHelperScript::quoted(scriptPath))
                                .arg(QCoreApplication::applicationPid())
                                .arg(SwapHelperScript::quoted(stagedBundlePath), SwapHelperScript::quoted(*running));
    const auto shell = run(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
    if (const AppError *error = std::get_if<AppError>(&shell))
        return *error;
    const ProcessResult &started = std::get<ProcessResult>(shell);
    // Code 0 says only that the shell put the helper in the background. A swap that fails later is
    // learnt from the failure note that removeSwapLeftovers() reads.
    if (started.exitCode != 0)
        return AppError::storage(QStringLiteral("failed to spawn swap helper (%1): %2")
                                     .arg(started.exitCode)
                                     .arg(utf8OrEmpty(started.stderr)));
    return std::nullopt;
}

void MacUpdateInstaller::removeSwapLeftovers()
{
    const QString note = installDirectory() + QLatin1Char('/') + SwapHelperScript::failureNoteName;
    if (const std::optional<QByteArray> text = readBounded(note, 4096)) {
        AppLog::info(QStringLiteral("⬆️ previous update swap failed: ") + QString::fromUtf8(*text).trimmed());
        // Removing the note after logging it is what keeps the same failure from being reported at
        // each later check.
        QFile::remove(note);
    }
    const std::optional<QString> bundle = runningBundlePath();
    if (!bundle)
        return;
    const QFileInfo running(*bundle);
    const QString name = running.fileName();
    // For X.app these are .X.app.new, .X.app.old, X.app.new and X.app.old in the folder that holds
    // the bundle.
    for (const QString &leftover : {QLatin1Char('.') + name + QStringLiteral(".new"), QLatin1Char('.') + name + QStringLiteral(".old"),
                                    name + QStringLiteral(".new"), name + QStringLiteral(".old")})
        deleteIfExists(running.absolutePath() + QLatin1Char('/') + leftover);
}

void MacUpdateInstaller::deleteIfExists(const QString &path)
{
    const QFileInfo item(path);
    // A dangling link does not "exist" but still has to go, hence the second test. A link to a
    // folder is later removed as a file, so its target keeps its contents. A failed removal is
    // reported and does not stop the caller.
    if (!item.exists() && !item.isSymLink())
        return;
    const bool removed = item.isDir() && !item.isSymLink() ? QDir(path).removeRecursively() : QFile::remove(path);
    if (!removed)
        captureNonFatal(AppError::storage(QStringLiteral("cannot remove ") + path), "MacUpdateInstaller.deleteIfExists");
}
