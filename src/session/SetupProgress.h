#pragma once

#include "core/TaskHandle.h"
#include "platform/BootClock.h"
#include "session/ConnectionState.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class RoomDirectory;

// How far the first setup has come: the setup phase and its stall flag, the change handling of the
// phase (its log line with the time spent in the previous phase), the evaluation of the phase from
// the room list, and the watchdog that marks a setup still waiting for the plug-in as stalled.
// Main thread only.
class SetupProgress : public QObject
{
    Q_OBJECT

public:
    // How far the first setup has come; the raw value times 25 is the progress in percent.
    enum class SetupPhase { Connecting = 0, Syncing = 1, WaitingForPlugin = 2, JoiningWorkspace = 3, Ready = 4 };
    Q_ENUM(SetupPhase)

    using Clock = std::function<BootClock::time_point()>;
    // The connection state named in the phase's log line.
    using ConnectionStateSource = std::function<ConnectionState()>;

    // Set once the first setup has reached ready.
    static inline const QString didCompleteFirstSetupKey = QStringLiteral("kestrel9.didCompleteFirstSetup");

    static std::optional<SetupPhase> setupPhaseFromRawValue(qint64 rawValue);
    static QString title(SetupPhase phase);
    // Percent, 0 to 100.
    static double progress(SetupPhase phase);

    // The phase follows the room list of `directory`; `clock` times the phases;
    // `setupStallInterval` is how long a setup may wait for the plug-in before it counts as
    // stalled.
    SetupProgress(const RoomDirectory &directory, ConnectionStateSource connectionState, Clock clock,
                  BootClock::duration setupStallInterval, QObject *parent = nullptr);
    // Cancels the watchdog.
    ~SetupProgress() override;

    // The phase; a store that changes it is logged with the time spent in the previous one.
    SetupPhase setupPhase() const { return m_setupPhase; }
    void setSetupPhase(SetupPhase phase);
    // A setup that kept waiting for the plug-in longer than the stall interval.
    bool setupStalled() const { return m_setupStalled; }
    void setSetupStalled(bool stalled);

    // When the setup phase last changed; none before the first change.
    const std::optional<BootClock::time_point> &setupPhaseChangedAt() const { return m_setupPhaseChangedAt; }
    // The running stall watchdog; none when none is armed.
    const std::optional<TaskHandle> &setupStallTask() const { return m_setupStallTask; }

    // Decides the setup phase from the room list: ready once the workspace gate is open or a
    // session is listed, joining the workspace once the control room is known or an invitation
    // is being joined, else waiting for the plug-in. Keeps the stall watchdog in step.
    void evaluateSetupPhase();
    // Arms the watchdog on entering or changing a waiting phase, cancels it outside them.
    void updateSetupStallWatchdog(SetupPhase oldPhase, SetupPhase newPhase);
    // Restarts the countdown after which a setup still waiting for the plug-in counts as stalled.
    void armSetupStallWatchdog();
    // The setup screen's retry: clears the stall and restarts the watchdog, only while the setup
    // waits for the plug-in.
    void rearmSetupStallWatchdog();
    // Cancels and forgets the watchdog.
    void cancelSetupStallWatchdog();
    // Forgets the setup of one identity: back to connecting, no watchdog, not stalled.
    void resetSetup();

signals:
    void setupPhaseChanged();
    void setupStalledChanged();

private:
    // The change handling of the phase, after every store (the old phase given).
    void setupPhaseDidSet(SetupPhase oldPhase);

    const RoomDirectory &m_directory;
    ConnectionStateSource m_connectionState;
    Clock m_clock;
    BootClock::duration m_setupStallInterval;
    SetupPhase m_setupPhase = SetupPhase::Connecting;
    bool m_setupStalled = false;
    std::optional<BootClock::time_point> m_setupPhaseChangedAt;
    std::optional<TaskHandle> m_setupStallTask;
};
