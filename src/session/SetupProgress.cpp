#include "session/SetupProgress.h"

#include "core/AppLog.h"
#include "core/LogWords.h"
#include "platform/UserDefaults.h"
#include "session/RoomDirectory.h"

#include <QPointer>

#include <chrono>

namespace {

bool isWaitingForPlugin(MatrixSession::SetupPhase phase)
{
    return phase == MatrixSession::SetupPhase::WaitingForPlugin || phase == MatrixSession::SetupPhase::JoiningWorkspace;
}

} // namespace

SetupProgress::SetupProgress(MatrixSession &session, Clock clock, BootClock::duration setupStallInterval)
    : m_session(session)
    , m_clock(std::move(clock))
    , m_setupStallInterval(setupStallInterval)
{ }

SetupProgress::~SetupProgress()
{
    cancelSetupStallWatchdog();
}

void SetupProgress::setupPhaseDidSet(MatrixSession::SetupPhase oldPhase)
{
    const MatrixSession::SetupPhase phase = m_session.setupPhase();
    if (phase == oldPhase)
        return;
    const BootClock::time_point now = m_clock();
    const double secondsInPrevious = m_setupPhaseChangedAt
        ? std::chrono::duration<double>(now - *m_setupPhaseChangedAt).count()
        : 0.0;
    AppLog::info(QStringLiteral("🪜 setup step: ") + MatrixSession::title(oldPhase) + QStringLiteral(" → ")
                 + MatrixSession::title(phase) + QStringLiteral(" (") + QString::number(secondsInPrevious, 'f', 1)
                 + QStringLiteral("s in prev) progress=") + QString::number(MatrixSession::progress(phase), 'f', 0)
                 + QStringLiteral("% conn=") + m_session.connectionState().description() + QStringLiteral(" wsReady=")
                 + word(m_session.isWorkspaceReady()) + QStringLiteral(" control=") + orNil(m_session.controlRoomId())
                 + QStringLiteral(" rooms=") + QString::number(m_session.rooms().size()) + QStringLiteral(" invites=")
                 + QString::number(m_session.roomDirectory().joinedInviteAttempts().size()));
    m_setupPhaseChangedAt = now;
}

void SetupProgress::evaluateSetupPhase()
{
    using SetupPhase = MatrixSession::SetupPhase;
    const SetupPhase oldPhase = m_session.setupPhase();
    const bool workspaceReady = m_session.isWorkspaceReady();
    const qsizetype listed = m_session.rooms().size();
    const std::optional<QString> &controlRoomId = m_session.controlRoomId();
    const qsizetype invites = m_session.roomDirectory().joinedInviteAttempts().size();
    if (AppLog::isVerbose()) {
        AppLog::debug(QStringLiteral("🪜 setup-eval: wsReady=%1 rooms=%2 control=%3 invites=%4 (current=%5)")
                          .arg(word(workspaceReady), QString::number(listed), orNil(controlRoomId),
                               QString::number(invites), MatrixSession::title(oldPhase)));
    }

    SetupPhase phase = SetupPhase::WaitingForPlugin;
    if (workspaceReady || listed > 0)
        phase = SetupPhase::Ready;
    else if (controlRoomId || invites > 0)
        phase = SetupPhase::JoiningWorkspace;
    m_session.setSetupPhase(phase);
    if (phase == SetupPhase::Ready)
        UserDefaults::standard().setValue(didCompleteFirstSetupKey, true);
    updateSetupStallWatchdog(oldPhase, phase);
}

void SetupProgress::updateSetupStallWatchdog(MatrixSession::SetupPhase oldPhase, MatrixSession::SetupPhase newPhase)
{
    if (!isWaitingForPlugin(newPhase)) {
        cancelSetupStallWatchdog();
        m_session.setSetupStalled(false);
    } else if (newPhase != oldPhase) {
        // Entering the waiting phases, or moving between them, starts the count afresh; staying
        // keeps the deadline of the running watchdog.
        m_session.setSetupStalled(false);
        armSetupStallWatchdog();
    }
}

void SetupProgress::armSetupStallWatchdog()
{
    if (m_setupStallTask)
        m_setupStallTask->cancel();
    const QPointer<MatrixSession> session(&m_session);
    const BootClock::duration interval = m_setupStallInterval;
    m_setupStallTask = TaskHandle::start(
        "MatrixSession.setupStallWatchdog", [session, interval](CancelToken token) -> QCoro::Task<> {
            co_await BootClock::sleep(interval, token);
            if (token.isCancelled() || !session || !isWaitingForPlugin(session->setupPhase()))
                co_return;
            session->setSetupStalled(true);
            AppLog::info(QStringLiteral("⏱️ setup stalled — plugin no-show after %1s (phase=%2)")
                             .arg(std::chrono::duration_cast<std::chrono::seconds>(interval).count())
                             .arg(MatrixSession::title(session->setupPhase())));
        });
}

void SetupProgress::rearmSetupStallWatchdog()
{
    if (!isWaitingForPlugin(m_session.setupPhase()))
        return;
    m_session.setSetupStalled(false);
    armSetupStallWatchdog();
}

void SetupProgress::cancelSetupStallWatchdog()
{
    if (!m_setupStallTask)
        return;
    m_setupStallTask->cancel();
    m_setupStallTask.reset();
}
