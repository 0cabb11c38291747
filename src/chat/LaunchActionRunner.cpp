/*
 * Polls the store from a coroutine and carries out what it finds on the target. Showing the pane,
 * a store notification or an outside call leads to handlePendingLaunchActionIfNeeded, which
 * replaces the current check with a new runCheck. That loop asks takeReadyAction, which removes an
 * action from the store only once it can be carried out. While one is being carried out,
 * m_isHandling turns new checks away. Because the runner can be destroyed during a wait, the
 * coroutines test a QPointer before touching members again.
 */
#include "chat/LaunchActionRunner.h"

#include "chat/LaunchActionStore.h"
#include "chat/LaunchActionTarget.h"
#include "core/AppLog.h"
#include "platform/NotificationCenter.h"
#include "telemetry/TelemetryManager.h"

#include <QPointer>

namespace {

const QString launchActionSource = QStringLiteral("launch_action");

} // namespace

LaunchActionRunner::LaunchActionRunner(LaunchActionTarget &target, TelemetryManager &telemetry, Sleep sleep,
                                       QObject *parent)
    : QObject(parent), m_target(target), m_telemetry(telemetry), m_sleep(std::move(sleep))
{
}

LaunchActionRunner::~LaunchActionRunner()
{
    if (m_check)
        m_check->cancel();
}

void LaunchActionRunner::paneShown()
{
    // Showing the pane twice in a row registers one observer, so a posting starts one check rather
    // than two.
    if (!m_observer) {
        // Any posting of the name counts, whatever action it carries: the check reads the store.
        m_observer = NotificationCenter::defaultCenter().addObserver(
            QString::fromLatin1(LaunchActionStore::didSetNotification), this,
            [this](const NotificationCenter::Notification &) { handlePendingLaunchActionIfNeeded(); });
    }
    // An action stored before the observer existed was announced to nobody here, so look without
    // waiting for a posting.
    handlePendingLaunchActionIfNeeded();
}

void LaunchActionRunner::paneHidden()
{
    NotificationCenter::removeObserver(m_observer);
    // Clearing the handle lets the next paneShown register again.
    m_observer = {};
    if (m_check)
        m_check->cancel();
    m_check.reset();
}

void LaunchActionRunner::handlePendingLaunchActionIfNeeded()
{
    // The call is dropped, not queued: a newer action stays in the store until a later trigger.
    // Going on would cancel the check whose recording is still starting.
    if (m_isHandling)
        return;
    AppLog::info(QStringLiteral("🎯 ChatView.handlePendingLaunchActionIfNeeded check"));
    if (m_check)
        m_check->cancel();
    const QPointer<LaunchActionRunner> self(this);
    m_check = TaskHandle::start("ChatView.handlePendingLaunchActionIfNeeded", [self](CancelToken token) -> QCoro::Task<> {
        if (!self)
            co_return;
        co_await self->runCheck(std::move(token));
    });
}

QCoro::Task<> LaunchActionRunner::runCheck(CancelToken token)
{
    // The runner may go away while this waits: after each wait only `self` is used.
    const QPointer<LaunchActionRunner> self(this);
    // This copy lives in the coroutine's frame, so the function object outlasts a runner destroyed
    // during the wait.
    const Sleep sleep = m_sleep;
    bool toldWaiting = false;
    for (int attempt = 0; attempt < attemptCount; ++attempt) {
        AppLog::info(QStringLiteral("🎯 ChatView.handlePendingLaunchActionIfNeeded attempt=%1").arg(attempt));
        if (const std::optional<LaunchAction> action = self->takeReadyAction(toldWaiting)) {
            // Set before the first wait of the carrying out, so a trigger that arrives while the
            // recorder starts finds it.
            self->m_isHandling = true;
            if (*action == LaunchAction::OpenComposer) {
                self->openComposerFromLaunchAction();
            } else {
                QCoro::Task<> start = self->startVoiceRecordingFromLaunchAction();
                co_await std::move(start);
            }
            // Starting a recording may outlast the runner, so the flag and the signal are touched
            // only if it still exists.
            if (self) {
                self->m_isHandling = false;
                emit self->checkFinished();
            }
            co_return;
        }
        // No wait follows the last look: attempts 0 to 4 each wait 250 ms, 1250 ms in total, and
        // attempt 5 ends the loop.
        if (attempt + 1 < attemptCount) {
            // A cancelled wait ends at once: the remaining looks follow one another without pause.
            const bool waited = co_await sleep(attemptInterval, token);
            Q_UNUSED(waited);
            if (!self)
                co_return;
        }
    }
    emit self->checkFinished();
}

std::optional<LaunchAction> LaunchActionRunner::takeReadyAction(bool &toldWaiting)
{
    // Peeks first, because consuming at once would lose a recording that has to wait for a
    // session.
    const std::optional<LaunchAction> pending = LaunchActionStore::pending();
    if (!pending)
        return std::nullopt;
    if (*pending == LaunchAction::StartVoiceRecording && !m_target.hasActiveRoom()) {
        // The flag belongs to runCheck and lasts for one check, so six looks without a session log
        // this line once.
        if (!toldWaiting)
            AppLog::info(QStringLiteral("🎯 ChatView.handlePendingLaunchActionIfNeeded record waits for an active session"));
        toldWaiting = true;
        return std::nullopt;
    }
    // The action leaves the store before it is carried out, so a start that fails is not tried
    // again by the next check.
    return LaunchActionStore::consume();
}

void LaunchActionRunner::openComposerFromLaunchAction()
{
    AppLog::info(QStringLiteral("🎯 ChatView.openComposerFromLaunchAction begin"));
    m_target.focusComposer();
    m_telemetry.track(AnalyticsEvent::ActionButtonComposerTriggered, {{QStringLiteral("entry"), launchActionSource}});
    AppLog::info(QStringLiteral("🎯 ChatView.openComposerFromLaunchAction success"));
}

QCoro::Task<> LaunchActionRunner::startVoiceRecordingFromLaunchAction()
{
    // A recording already running keeps going; the action is used up.
    if (m_target.isRecording())
        co_return;
    AppLog::info(QStringLiteral("🎯 ChatView.startVoiceRecordingFromLaunchAction begin"));
    const QPointer<LaunchActionRunner> self(this);
    // Taken before the wait so that the code after it needs no member access; both references are
    // used only once `self` has proved alive.
    LaunchActionTarget &target = m_target;
    TelemetryManager &telemetry = m_telemetry;
    QCoro::Task<std::optional<QString>> start = target.startRecording(launchActionSource);
    const std::optional<QString> failure = co_await std::move(start);
    // The chat view (and with it the target) is gone: nothing left to show the outcome on.
    if (!self)
        co_return;
    // The same text goes to the log, the error line and the analytics reason.
    if (failure) {
        AppLog::info(QStringLiteral("🎯 ChatView.startVoiceRecordingFromLaunchAction error=") + *failure);
        target.showError(*failure);
        telemetry.track(AnalyticsEvent::VoiceRecordingFailed,
                        {{QStringLiteral("reason"), *failure}, {QStringLiteral("source"), launchActionSource}});
        co_return;
    }
    AppLog::info(QStringLiteral("🎯 ChatView.startVoiceRecordingFromLaunchAction success"));
    // A successful start records two events: one for the launch action that led to it, one for the
    // recording itself.
    telemetry.track(AnalyticsEvent::ActionButtonRecordingTriggered,
                    {{QStringLiteral("entry"), QStringLiteral("foreground_continue")}});
    telemetry.track(AnalyticsEvent::VoiceRecordingStarted, {{QStringLiteral("source"), launchActionSource}});
}
