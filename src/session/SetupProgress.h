#pragma once

#include "core/TaskHandle.h"
#include "platform/BootClock.h"
#include "session/MatrixSession.h"

#include <QString>

#include <functional>
#include <optional>

// How far the first setup has come: the change handling of the session's setup phase (its log
// line with the time spent in the previous phase), the evaluation of the phase from the room list,
// and the watchdog that marks a setup still waiting for the plug-in as stalled. Main thread only.
class SetupProgress
{
public:
    using Clock = std::function<BootClock::time_point()>;

    // Set once the first setup has reached ready.
    static inline const QString didCompleteFirstSetupKey = QStringLiteral("kestrel9.didCompleteFirstSetup");

    // `clock` times the phases; `setupStallInterval` is how long a setup may wait for the
    // plug-in before it counts as stalled.
    SetupProgress(MatrixSession &session, Clock clock, BootClock::duration setupStallInterval);
    // Cancels the watchdog.
    ~SetupProgress();
    SetupProgress(const SetupProgress &) = delete;
    SetupProgress &operator=(const SetupProgress &) = delete;

    // When the setup phase last changed; none before the first change.
    const std::optional<BootClock::time_point> &setupPhaseChangedAt() const { return m_setupPhaseChangedAt; }
    // The running stall watchdog; none when none is armed.
    const std::optional<TaskHandle> &setupStallTask() const { return m_setupStallTask; }

    // The change handling of the session's setup phase, after every store (the old phase given).
    void setupPhaseDidSet(MatrixSession::SetupPhase oldPhase);
    // Decides the setup phase from the room list: ready once the workspace gate is open or a
    // session is listed, joining the workspace once the control room is known or an invitation
    // is being joined, else waiting for the plug-in. Keeps the stall watchdog in step.
    void evaluateSetupPhase();
    // Arms the watchdog on entering or changing a waiting phase, cancels it outside them.
    void updateSetupStallWatchdog(MatrixSession::SetupPhase oldPhase, MatrixSession::SetupPhase newPhase);
    // Restarts the countdown after which a setup still waiting for the plug-in counts as stalled.
    void armSetupStallWatchdog();
    // The setup screen's retry: clears the stall and restarts the watchdog, only while the setup
    // waits for the plug-in.
    void rearmSetupStallWatchdog();
    // Cancels and forgets the watchdog.
    void cancelSetupStallWatchdog();

private:
    MatrixSession &m_session;
    Clock m_clock;
    BootClock::duration m_setupStallInterval;
    std::optional<BootClock::time_point> m_setupPhaseChangedAt;
    std::optional<TaskHandle> m_setupStallTask;
};
