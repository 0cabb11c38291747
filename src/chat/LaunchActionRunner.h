#pragma once

#include "chat/LaunchAction.h"
#include "core/TaskHandle.h"
#include "platform/BootClock.h"

#include <QMetaObject>
#include <QObject>

#include <chrono>
#include <functional>
#include <optional>

class LaunchActionTarget;
class TelemetryManager;

// The chat view's side of launch actions: when the view is shown, the application becomes active,
// a session becomes active or a new action is stored, it watches the store for about 1.25 s
// (six looks, 250 ms apart) and carries out the waiting action on its target: open the composer,
// or start a voice recording. One chat view, one runner. A recording waits in the store while no
// session is active (it would run with no bar and no stop button); the session's arrival checks
// again. Main thread only.
class LaunchActionRunner : public QObject
{
    Q_OBJECT

public:
    // Waits on a monotonic clock; a cancelled wait ends at once.
    using Sleep = std::function<QCoro::Task<bool>(BootClock::duration, CancelToken)>;

    static constexpr int attemptCount = 6;
    static constexpr std::chrono::milliseconds attemptInterval{250};

    LaunchActionRunner(LaunchActionTarget &target, TelemetryManager &telemetry, Sleep sleep = &BootClock::sleep,
                       QObject *parent = nullptr);
    ~LaunchActionRunner() override;

    // The chat pane appeared: follow the store's announcements and check now.
    void paneShown();
    // The chat pane went away: stop following them and cancel the running check (its remaining
    // looks then run at once).
    void paneHidden();

    // Starts a new check (replacing a running one) unless an action is being carried out. Also for
    // the application becoming active and a session becoming active.
    void handlePendingLaunchActionIfNeeded();

    bool isHandlingLaunchAction() const { return m_isHandling; }
    // Whether a check is running now.
    bool isChecking() const { return m_check && !m_check->isFinished(); }

signals:
    // A check ended: it carried out an action or made all its looks.
    void checkFinished();

private:
    QCoro::Task<> runCheck(CancelToken token);
    std::optional<LaunchAction> takeReadyAction(bool &toldWaiting);
    void openComposerFromLaunchAction();
    QCoro::Task<> startVoiceRecordingFromLaunchAction();

    LaunchActionTarget &m_target;
    TelemetryManager &m_telemetry;
    Sleep m_sleep;
    bool m_isHandling = false;
    std::optional<TaskHandle> m_check;
    QMetaObject::Connection m_observer;
};
