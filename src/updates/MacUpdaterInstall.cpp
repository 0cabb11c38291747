// Installing a staged update: the swap helper and the relaunch, or handing the bundle to the user.
#include "updates/MacUpdater.h"

#include "core/AppLog.h"
#include "core/TaskHandle.h"
#include "platform/Workspace.h"
#include "telemetry/AnalyticsClient.h"
#include "telemetry/CrashReportClient.h"
#include "telemetry/NonFatalReporter.h"
#include "telemetry/TelemetryManager.h"
#include "updates/MacUpdateInstaller.h"
#include "updates/VersionComparison.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace {

const QString toVersionKey = QStringLiteral("to_version");

// The switch has no default, so a compiler can warn when a new surface lacks a word; the empty
// string is reached only by a value outside the three enumerators.
QString surfaceWord(MacUpdater::InstallSurface surface)
{
    switch (surface) {
    case MacUpdater::InstallSurface::Pill:
        return QStringLiteral("pill");
    case MacUpdater::InstallSurface::Popup:
        return QStringLiteral("popup");
    case MacUpdater::InstallSurface::ForceScreen:
        return QStringLiteral("force_screen");
    }
    return {};
}

// The file manager opens the folder that holds `path`.
void revealInFileManager(const QString &path)
{
    // The path is cut to its folder: for ".../staging/kestrel9.app" the file manager gets
    // ".../staging", not the bundle itself.
    if (!Workspace::current().openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath())))
        AppLog::info(QStringLiteral("⬆️ showing the staged update in the file manager failed"));
}

} // namespace

// Two outcomes leave the state at readyToInstall, so the user can ask again: both hand the bundle
// over through `reveal`. A failed signature or a helper that does not start moves the state to
// failed, and later calls then stop at the first check.
void MacUpdater::installAndRelaunch(InstallSurface surface)
{
    if (m_state.kind != State::Kind::ReadyToInstall)
        return;
    // Copied out of the state, because setState() below replaces m_state while the version is
    // still needed for the analytics that follow.
    const QString version = m_state.version;
    m_telemetry.track(AnalyticsEvent::MacosUpdateRelaunchClicked,
                      {{toVersionKey, version}, {QStringLiteral("surface"), surfaceWord(surface)}});
    const QString staged = stagedAppURL().toLocalFile();
    const Reveal reveal = m_reveal ? m_reveal : Reveal(&revealInFileManager);

    // Starting the staged copy beside the running one would put two processes on one
    // credentials file and encryption store: the user is shown it instead.
    if (!MacUpdateInstaller::isInApplicationsFolder()) {
        AppLog::info(QStringLiteral("⬆️ not running from /Applications — revealing staged app for manual install"));
        reveal(staged);
        return;
    }
    if (!MacUpdateInstaller::isParentWritable()) {
        AppLog::info(QStringLiteral("⬆️ /Applications not writable — revealing staged app for manual drag"));
        reveal(staged);
        return;
    }

    // The staged bundle may have waited for days in a folder the user can write: proven again.
    if (const MacUpdateInstaller::Outcome failure = MacUpdateInstaller::verifyTeamSignature(staged)) {
        AppLog::info(QStringLiteral("⬆️ team-id verify failed: %1").arg(failure->userMessage()));
        // Deleted before the state changes, so a bundle that failed its signature check does not
        // stay at the staged path.
        MacUpdateInstaller::deleteIfExists(staged);
        m_telemetry.track(AnalyticsEvent::MacosUpdateVerifyFailed,
                          {{toVersionKey, version}, {QStringLiteral("stage"), QStringLiteral("team_id")}});
        setState(State::failed(QStringLiteral("Update verification failed (team_id).")));
        return;
    }

    // Unlike a failed signature, a helper that cannot start leaves the staged bundle on disk.
    if (const MacUpdateInstaller::Outcome failure = MacUpdateInstaller::spawnSwapHelper(staged)) {
        captureNonFatal(SwapFailure(version, failure->userMessage()), "MacUpdater.installAndRelaunch.swap");
        setState(State::failed(failure->userMessage()));
        m_telemetry.track(AnalyticsEvent::MacosUpdateFailed,
                          {{toVersionKey, version}, {QStringLiteral("reason"), QStringLiteral("swap_spawn")}});
        return;
    }
    // Recorded once the helper has started, not once the swap is done, and before
    // terminateForRelaunch(), whose analytics flush can then include it.
    m_telemetry.track(AnalyticsEvent::MacosUpdateInstalled,
                      {{toVersionKey, version}, {QStringLiteral("from_version"), currentAppVersion()}});
    AppLog::info(QStringLiteral("⬆️ swap helper spawned; terminating for relaunch into v%1").arg(version));
    terminateForRelaunch();
}

void MacUpdater::terminateForRelaunch()
{
    // The queued call lets the current call stack unwind before the application quits.
    const std::function<void()> terminate = m_terminate ? m_terminate : [] {
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
    };
    // Each client is touched only if its service was started.
    if (m_telemetry.analyticsStarted())
        m_telemetry.analyticsClient().flush();
    if (!m_telemetry.crashReportsStarted()) {
        terminate();
        return;
    }
    // The task outlives this call, so it holds `terminate` by value and reaches telemetry through
    // its own reference instead of `this`. Quitting waits until the flush has returned.
    TaskHandle::start("MacUpdater.installAndRelaunch.flush", [&telemetry = m_telemetry, terminate](CancelToken) -> QCoro::Task<> {
        co_await telemetry.crashReportClient().flush(std::chrono::seconds(2));
        terminate();
    });
}
