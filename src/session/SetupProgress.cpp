/*
 * Works out how far the first setup has come from what the room directory knows, and raises a
 * stalled flag when the plug-in takes too long. Each evaluation derives the phase afresh, stores
 * it, and then starts, keeps or stops a watchdog according to the phases before and after. The
 * watchdog is a cancellable task that sleeps for the stall interval and checks on waking whether
 * the wait still goes on. Setting a phase directly logs and announces it but leaves the watchdog
 * alone, so code that leaves the waiting phases that way has to cancel it as resetSetup does.
 */
#include "session/SetupProgress.h"

#include "core/AppLog.h"
#include "core/LogWords.h"
#include "core/StoreChanged.h"
#include "platform/UserDefaults.h"
#include "session/RoomDirectory.h"

#include <QPointer>

#include <chrono>

namespace {

using SetupPhase = SetupProgress::SetupPhase;

// The phases in which the watchdog runs; the stalled flag is raised in these only.
bool isWaitingForPlugin(SetupPhase phase)
{
    return phase == SetupPhase::WaitingForPlugin || phase == SetupPhase::JoiningWorkspace;
}

} // namespace

std::optional<SetupPhase> SetupProgress::setupPhaseFromRawValue(qint64 rawValue)
{
    // The cast below does not check its argument, so the range has to be tested here: 4 is
    // accepted, while -1 and 5 give no phase.
    if (rawValue < 0 || rawValue > 4)
        return std::nullopt;
    return SetupPhase(rawValue);
}

QString SetupProgress::title(SetupPhase phase)
{
    switch (phase) {
    case SetupPhase::Connecting:
        return QStringLiteral("Connecting…");
    case SetupPhase::Syncing:
        return QStringLiteral("Syncing…");
    case SetupPhase::WaitingForPlugin:
        return QStringLiteral("Waiting for your plugin…");
    case SetupPhase::JoiningWorkspace:
        return QStringLiteral("Joining your workspace…");
    case SetupPhase::Ready:
        return QStringLiteral("Ready");
    }
    // The switch has no default, so compilers can warn when a phase is added without a title. Only
    // a value outside the enum gets here.
    Q_UNREACHABLE();
    return {};
}

double SetupProgress::progress(SetupPhase phase)
{
    // Each step is worth 25 percent: raw value 0 gives 0, 3 gives 75 and 4 gives 100.
    return double(phase) * 0.25 * 100;
}

SetupProgress::SetupProgress(const RoomDirectory &directory, ConnectionStateSource connectionState, Clock clock,
                             BootClock::duration setupStallInterval, QObject *parent)
    : QObject(parent)
    , m_directory(directory)
    , m_connectionState(std::move(connectionState))
    , m_clock(std::move(clock))
    , m_setupStallInterval(setupStallInterval)
{ }

SetupProgress::~SetupProgress()
{
    cancelSetupStallWatchdog();
}

void SetupProgress::setSetupPhase(SetupPhase phase)
{
    // Taken before storeChanged overwrites the member; the log line needs both phases. The signal
    // comes last, when the new phase and its start time are in place.
    const SetupPhase oldPhase = m_setupPhase;
    const bool changed = storeChanged(m_setupPhase, phase);
    setupPhaseDidSet(oldPhase);
    if (changed)
        emit setupPhaseChanged();
}

void SetupProgress::setSetupStalled(bool stalled)
{
    if (storeChanged(m_setupStalled, stalled))
        emit setupStalledChanged();
}

void SetupProgress::setupPhaseDidSet(SetupPhase oldPhase)
{
    const SetupPhase phase = m_setupPhase;
    // Leaves before the time stamp is touched, so setting the same phase again does not shorten
    // the time logged for it.
    if (phase == oldPhase)
        return;
    const BootClock::time_point now = m_clock();
    // The first change has no earlier time stamp and logs 0.0 seconds.
    const double secondsInPrevious = m_setupPhaseChangedAt
        ? std::chrono::duration<double>(now - *m_setupPhaseChangedAt).count()
        : 0.0;
    AppLog::info(QStringLiteral("🪜 setup step: ") + title(oldPhase) + QStringLiteral(" → ") + title(phase)
                 + QStringLiteral(" (") + QString::number(secondsInPrevious, 'f', 1)
                 + QStringLiteral("s in prev) progress=") + QString::number(progress(phase), 'f', 0)
                 + QStringLiteral("% conn=") + m_connectionState().description() + QStringLiteral(" wsReady=")
                 + word(m_directory.isWorkspaceReady()) + QStringLiteral(" control=") + orNil(m_directory.controlRoomId())
                 + QStringLiteral(" rooms=") + QString::number(m_directory.rooms().size()) + QStringLiteral(" invites=")
                 + QString::number(m_directory.joinedInviteAttempts().size()));
    m_setupPhaseChangedAt = now;
}

void SetupProgress::evaluateSetupPhase()
{
    // Read before setSetupPhase replaces it; the watchdog needs it to tell entering a phase from
    // staying in it.
    const SetupPhase oldPhase = m_setupPhase;
    const bool workspaceReady = m_directory.isWorkspaceReady();
    const qsizetype listed = m_directory.rooms().size();
    const std::optional<QString> &controlRoomId = m_directory.controlRoomId();
    const qsizetype invites = m_directory.joinedInviteAttempts().size();
    if (AppLog::isVerbose()) {
        AppLog::debug(QStringLiteral("🪜 setup-eval: wsReady=%1 rooms=%2 control=%3 invites=%4 (current=%5)")
                          .arg(word(workspaceReady), QString::number(listed), orNil(controlRoomId),
                               QString::number(invites), title(oldPhase)));
    }

    // The order of the tests decides: one listed room gives Ready even while the workspace is not,
    // and a control room or a started invite counts only when no room is listed. With none of
    // these the wait is for the plug-in. Connecting and Syncing never result from here.
    SetupPhase phase = SetupPhase::WaitingForPlugin;
    if (workspaceReady || listed > 0)
        phase = SetupPhase::Ready;
    else if (controlRoomId || invites > 0)
        phase = SetupPhase::JoiningWorkspace;
    setSetupPhase(phase);
    // Nothing here clears this mark again, and resetSetup leaves it set too.
    if (phase == SetupPhase::Ready)
        UserDefaults::standard().setValue(didCompleteFirstSetupKey, true);
    updateSetupStallWatchdog(oldPhase, phase);
}

void SetupProgress::updateSetupStallWatchdog(SetupPhase oldPhase, SetupPhase newPhase)
{
    if (!isWaitingForPlugin(newPhase)) {
        cancelSetupStallWatchdog();
        setSetupStalled(false);
    } else if (newPhase != oldPhase) {
        // Entering the waiting phases, or moving between them, starts the count afresh; staying
        // keeps the deadline of the running watchdog.
        setSetupStalled(false);
        armSetupStallWatchdog();
    }
}

void SetupProgress::armSetupStallWatchdog()
{
    // Without this, an earlier watchdog would keep its shorter deadline and could raise the flag
    // too soon.
    if (m_setupStallTask)
        m_setupStallTask->cancel();
    const QPointer<SetupProgress> self(this);
    const BootClock::duration interval = m_setupStallInterval;
    m_setupStallTask = TaskHandle::start(
        "MatrixSession.setupStallWatchdog", [self, interval](CancelToken token) -> QCoro::Task<> {
            co_await BootClock::sleep(interval, token);
            // All three may have changed during the sleep. The phase is tested as well because
            // setSetupPhase can leave the waiting phases without cancelling this task.
            if (token.isCancelled() || !self || !isWaitingForPlugin(self->setupPhase()))
                co_return;
            self->setSetupStalled(true);
            AppLog::info(QStringLiteral("⏱️ setup stalled — plugin no-show after %1s (phase=%2)")
                             .arg(std::chrono::duration_cast<std::chrono::seconds>(interval).count())
                             .arg(title(self->setupPhase())));
        });
}

// Gives the plug-in a full new interval although the phase stays the same, a case in which
// updateSetupStallWatchdog would keep the old deadline.
void SetupProgress::rearmSetupStallWatchdog()
{
    if (!isWaitingForPlugin(m_setupPhase))
        return;
    setSetupStalled(false);
    armSetupStallWatchdog();
}

void SetupProgress::cancelSetupStallWatchdog()
{
    if (!m_setupStallTask)
        return;
    m_setupStallTask->cancel();
    // Dropping the handle makes a repeated cancel return early.
    m_setupStallTask.reset();
}

void SetupProgress::resetSetup()
{
    // Does not stop the watchdog by itself, hence the explicit cancel before the flag is cleared.
    setSetupPhase(SetupPhase::Connecting);
    cancelSetupStallWatchdog();
    setSetupStalled(false);
}
