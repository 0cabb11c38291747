// The download pipeline of the updater: fetch the artefact, verify it, stage its bundle.
#include "updates/MacUpdater.h"

#include "core/AppError.h"
#include "core/AppLog.h"
#include "core/AppPaths.h"
#include "core/CaughtError.h"
#include "telemetry/NonFatalReporter.h"
#include "telemetry/TelemetryManager.h"
#include "updates/MacUpdateInstaller.h"

#include <QCoroFuture>
#include <QCoroNetworkReply>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QScopeGuard>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>

namespace {

const QString toVersionKey = QStringLiteral("to_version");

QString stageFailureLine(const QString &format, const AppError &error)
{
    return format.arg(error.userMessage());
}

} // namespace

// The text is kept as UTF-8 bytes in the member because what() hands out a pointer into it. Stage
// "sha256" from 1.2 to 1.3 ends in "stage=sha256 (1.2 → 1.3)".
MacUpdater::VerificationFailure::VerificationFailure(QString stage, QString fromVersion, QString toVersion)
    : m_description(QStringLiteral("macOS update verification failed at stage=%1 (%2 → %3)")
                        .arg(stage, fromVersion, toVersion)
                        .toUtf8())
{
}

MacUpdater::SwapFailure::SwapFailure(QString toVersion, QString underlying)
    : m_description(QStringLiteral("macOS update swap failed (target %1): %2").arg(toVersion, underlying).toUtf8())
{
}

// The path carries no version, so there is one staged bundle at a time. verify() fills it,
// finishVerification() removes it on failure and installAndRelaunch() reads it.
QUrl MacUpdater::stagedAppURL()
{
    return QUrl::fromLocalFile(MacUpdateInstaller::installDirectory() + QStringLiteral("/staging/kestrel9.app"));
}

std::optional<QString> MacUpdater::findAppBundle(const QString &mountPoint)
{
    const QFileInfoList entries = QDir(mountPoint).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &entry : entries) {
        // isDir() follows links, so a link named "X.app" that points to a folder needs the
        // separate isSymLink() test to be passed over. The suffix is compared with case: "X.App"
        // does not match.
        if (entry.suffix() == QLatin1String("app") && entry.isDir() && !entry.isSymLink())
            return entry.filePath();
    }
    return std::nullopt;
}

// Drives the state from downloading to verifying and leaves the last step to finishVerification().
// The target is taken by value because the coroutine still reads it after its caller may have
// moved on.
QCoro::Task<> MacUpdater::downloadAndStage(Target target)
{
    setState(State::downloading(target.version, 0));
    m_telemetry.track(AnalyticsEvent::MacosUpdateDownloadStarted, {{toVersionKey, target.version}});
    QElapsedTimer started;
    started.start();

    // The updater may be destroyed while this task is suspended, so `self` is tested after each
    // co_await before a member is touched, in the catch block too.
    const QPointer<MacUpdater> self(this);
    QString image;
    try {
        // A named task: GCC 12 mishandles a temporary awaited from inside a larger expression.
        QCoro::Task<QString> fetch = m_downloadOverride ? m_downloadOverride(target) : download(target);
        image = co_await std::move(fetch);
    } catch (...) {
        if (!self)
            co_return;
        const AppError error = asAppError(std::current_exception());
        captureNonFatal(error, "MacUpdater.download");
        setState(State::failed(error.userMessage()));
        m_telemetry.track(AnalyticsEvent::MacosUpdateFailed,
                          {{toVersionKey, target.version}, {QStringLiteral("reason"), QStringLiteral("download")}});
        co_return;
    }
    if (!self)
        co_return;

    QVariantMap completed{{toVersionKey, target.version}, {QStringLiteral("duration_ms"), qint64(started.elapsed())}};
    // The size is left out when no file exists at the returned path, which a replaced download may
    // cause.
    const QFileInfo downloaded(image);
    if (downloaded.exists())
        completed.insert(QStringLiteral("bytes"), downloaded.size());
    m_telemetry.track(AnalyticsEvent::MacosUpdateDownloadCompleted, completed);

    setState(State::verifying(target.version));
    // Hashing, unpacking and copying take seconds on a large artefact: never on the main thread.
    QFuture<std::optional<QString>> verification = QtConcurrent::run([target, image] { return verify(target, image); });
    // The worker runs a static method on its own copies of target and path, so it needs nothing
    // from the updater, even if that is gone before it ends.
    const std::optional<QString> failedStage = co_await verification;
    if (!self)
        co_return;
    finishVerification(target, image, failedStage);
}

void MacUpdater::finishVerification(const Target &target, const QString &imagePath,
                                    const std::optional<QString> &failedStage)
{
    if (!failedStage) {
        setState(State::readyToInstall(target.version));
        AppLog::info(QStringLiteral("⬆️ update v%1 verified + staged — ready to install").arg(target.version));
        return;
    }
    // Both files go whichever stage failed. A sha256 failure happens before staging, yet a bundle
    // left at the fixed staged path by an earlier run is removed as well.
    MacUpdateInstaller::deleteIfExists(imagePath);
    MacUpdateInstaller::deleteIfExists(stagedAppURL().toLocalFile());
    const VerificationFailure failure(*failedStage, target.fromVersion, target.version);
    captureNonFatal(failure, [&] { return QStringLiteral("MacUpdater.verify.") + *failedStage; });
    m_telemetry.track(AnalyticsEvent::MacosUpdateVerifyFailed,
                      {{toVersionKey, target.version}, {QStringLiteral("stage"), *failedStage}});
    // A mandatory update keeps its gate, but says it failed so the user can retry.
    if (target.action == WireAction::ForceUpgrade)
        setState(State::forcedAfterFailedVerification(target.version));
    else
        setState(State::failed(QStringLiteral("Update verification failed (%1).").arg(*failedStage)));
}

// Failures leave as AppError, which downloadAndStage() turns into the failed state. The part file
// is removed on each failure after the transfer.
QCoro::Task<QString> MacUpdater::download(Target target)
{
    const QString folder = MacUpdateInstaller::updatesDirectory();
    // Checked before anything is deleted, so a full disk leaves existing files alone.
    if (!MacUpdateInstaller::hasFreeSpace(downloadFreeSpaceFloor, folder))
        throw AppError::storage(QStringLiteral("insufficient disk space for update download"));
    // Version 1.4.0 gives "kestrel9-1.4.0.tar.gz", with ".part" added while it loads. The version
    // must already be a plain word, since a slash in it would change the folder.
    const QString destination = folder + QStringLiteral("/kestrel9-") + target.version + QStringLiteral(".tar.gz");
    MacUpdateInstaller::deleteIfExists(destination);
    // Bytes arrive in a file of their own and take the artefact's name only when complete.
    const QString partial = destination + QStringLiteral(".part");
    // A part file left by an interrupted run would make the NewOnly open below fail.
    MacUpdateInstaller::deleteIfExists(partial);

    // Reports the error and returns it; the caller still has to throw it.
    const auto unexpected = [&](const QString &type, const QString &description) {
        const AppError error = AppError::unexpected(AppError::Underlying{type, description});
        captureNonFatal(error, [&] { return QStringLiteral("MacUpdater.download(") + target.version + QLatin1Char(')'); });
        return error;
    };

    QFile file(partial);
    // NewOnly refuses a file that already exists, and access is narrowed to the owner before the
    // first byte is written.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)
        || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        throw unexpected(QStringLiteral("QFile"), file.errorString());

    // The manager outlives this task: the task may end inside its reply's own finished signal.
    if (!m_network)
        m_network = new QNetworkAccessManager(this);
    QNetworkRequest request(target.dmgURL);
    // Redirects are followed, but not from https down to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // Deletion is deferred because this task can resume, and end, inside a signal of the reply.
    const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> reply(
        m_network->get(request), [](QNetworkReply *r) { r->deleteLater(); });

    // These flags keep the real cause: after an abort the reply itself reports only a cancelled
    // operation.
    bool stalled = false;
    bool writeFailed = false;
    QTimer stallTimer;
    stallTimer.setSingleShot(true);
    // Aborting finishes the reply at once, which resumes this task and ends the timer and file
    // it still runs in: the abort waits for the next turn of the event loop.
    const auto abortSoon = [reply = reply.get()] {
        QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
    };
    QObject::connect(&stallTimer, &QTimer::timeout, reply.get(), [&stalled, abortSoon] {
        stalled = true;
        abortSoon();
    });
    QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), [&, abortSoon] {
        if (writeFailed)
            return;
        // Each arrival restarts the timer, so it bounds silence, not total time. With a bound of
        // 60 s, a ten-minute download passes as long as no gap reaches 60 s.
        stallTimer.start(m_downloadStallBound);
        if (file.write(reply->readAll()) < 0) {
            writeFailed = true;
            abortSoon();
        }
    });
    // Started before the first byte, so a server that never answers counts as stalled too.
    stallTimer.start(m_downloadStallBound);
    co_await reply.get();
    stallTimer.stop();
    // Takes the bytes still buffered when the reply finished. An aborted reply may be closed
    // already and is not read.
    if (!writeFailed && reply->isOpen() && file.write(reply->readAll()) < 0)
        writeFailed = true;
    file.close();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const auto discard = [&] { QFile::remove(partial); };
    // The order of these tests matters. Stall and write failure come first because both abort the
    // reply, which would otherwise read as cancelled; the status comes before the reply's error
    // because a 404 sets both and the status says more.
    if (stalled) {
        discard();
        throw AppError::network(QStringLiteral("update download stalled: nothing received for %1 s")
                                    .arg(std::chrono::duration_cast<std::chrono::seconds>(m_downloadStallBound).count()));
    }
    if (writeFailed) {
        discard();
        throw AppError::storage(QStringLiteral("cannot write the update download: ") + file.errorString());
    }
    if (status.isValid() && status.toInt() != 200) {
        discard();
        throw AppError::httpStatus(status.toInt());
    }
    if (reply->error() != QNetworkReply::NoError) {
        discard();
        if (reply->error() == QNetworkReply::OperationCanceledError)
            throw AppError::cancelled();
        throw unexpected(QStringLiteral("QNetworkReply"), reply->errorString());
    }
    // A reply that finished without error but carries no HTTP status is refused as well, reported
    // as -1.
    if (!status.isValid()) {
        discard();
        throw AppError::httpStatus(-1);
    }
    // QFile::rename() does not overwrite, which is why the old artefact was deleted at the start.
    if (!QFile::rename(partial, destination)) {
        discard();
        throw unexpected(QStringLiteral("QFile"), QStringLiteral("cannot move the download into place"));
    }
    co_return destination;
}

// Stops at the first failing step. Some steps share a stage name: unpacking and staging failures
// are returned as "notarization", a missing bundle as "team_id"; the log line tells them apart.
std::optional<QString> MacUpdater::verify(const Target &target, const QString &imagePath)
{
    // The digest comes first, so an artefact that does not match it is never unpacked.
    if (const MacUpdateInstaller::Outcome failure = MacUpdateInstaller::verifySHA256(imagePath, target.sha256)) {
        AppLog::info(stageFailureLine(QStringLiteral("⬆️ sha256 verify failed: %1"), *failure));
        return QStringLiteral("sha256");
    }
    const auto attached = MacUpdateInstaller::attachDMG(imagePath);
    if (const AppError *error = std::get_if<AppError>(&attached)) {
        AppLog::info(stageFailureLine(QStringLiteral("⬆️ DMG attach failed: %1"), *error));
        return QStringLiteral("notarization");
    }
    // A reference into `attached`, which is declared before the guard below and so is still alive
    // when the guard runs.
    const MacUpdateInstaller::MountedDMG &mounted = std::get<MacUpdateInstaller::MountedDMG>(attached);
    // The unpacked artefact goes on every path from here.
    const auto detach = qScopeGuard([&mounted] { MacUpdateInstaller::detachDMG(mounted); });

    const std::optional<QString> bundle = findAppBundle(mounted.mountPoint);
    if (!bundle) {
        AppLog::info(QStringLiteral("⬆️ no .app found inside mounted DMG"));
        return QStringLiteral("team_id");
    }
    if (const MacUpdateInstaller::Outcome failure = MacUpdateInstaller::verifyTeamSignature(*bundle)) {
        AppLog::info(stageFailureLine(QStringLiteral("⬆️ team-id verify failed: %1"), *failure));
        return QStringLiteral("team_id");
    }
    if (const MacUpdateInstaller::Outcome failure = MacUpdateInstaller::assessGatekeeper(*bundle, target.version)) {
        AppLog::info(stageFailureLine(QStringLiteral("⬆️ notarization verify failed: %1"), *failure));
        return QStringLiteral("notarization");
    }
    // Staging comes last, so only a bundle that passed the checks above is copied to the staged
    // path, and before the guard removes the unpacked source.
    if (const MacUpdateInstaller::Outcome failure = MacUpdateInstaller::stage(*bundle, stagedAppURL().toLocalFile())) {
        AppLog::info(stageFailureLine(QStringLiteral("⬆️ staging failed: %1"), *failure));
        return QStringLiteral("notarization");
    }
    return std::nullopt;
}
