/*
 * Backs the settings panel: telemetry consent, disconnecting the account, and two actions reached
 * by repeated taps. One tap counter starts a diagnostics run, whose outcome comes back through the
 * notification center; the other sends a test error report and shows the result directly. The
 * actions are reached through dependencies that setShell fills in, and each is checked before use,
 * so the panel also works before a shell is set. Both alerts follow one pattern: a message, a
 * visible flag and a signal when either changes.
 */
#include "app/SettingsSheetController.h"

#include "app/HandledErrorTest.h"
#include "core/AppError.h"
#include "gateway/MatrixCredentialStore.h"
#include "platform/NotificationCenter.h"
#include "rooms/ChatViewModel.h"
#include "support/DiagnosticReportService.h"
#include "support/DiagnosticReportStatus.h"
#include "telemetry/TelemetryManager.h"

namespace {

// The user id is in the credentials file; the token (in the keyring) is not needed for it.
std::optional<QString> storedUserId()
{
    // Gives no user id when the credentials file yields nothing.
    const auto contents = MatrixCredentialStore::readFile();
    return contents ? std::optional(contents->userId) : std::nullopt;
}

} // namespace

SettingsSheetController::SettingsSheetController(QObject *parent)
    : SettingsSheetController(Dependencies{}, parent)
{
}

// Both tap counters take their clock from m_deps, not from the parameter, which has been moved
// from by then.
SettingsSheetController::SettingsSheetController(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(dependencies))
    // Each opening shows the consent as stored now, also when it changed elsewhere meanwhile.
    , m_collectionEnabled(TelemetryManager::isCollectionEnabled())
    , m_privacyTaps(diagnosticsTapThreshold, m_deps.now)
    , m_versionLineTaps(secretTapThreshold, m_deps.now)
{
    // Observing starts at construction and does not wait for the shell, so an outcome posted in
    // between is still shown.
    observeDiagnostics();
}

void SettingsSheetController::setShell(SessionsShell *shell)
{
    if (shell == m_shell)
        return;
    Q_ASSERT_X(!m_shell, "SettingsSheetController::setShell", "the shell is set once");
    m_shell = shell;
    if (shell) {
        m_deps.telemetry = &shell->telemetry();
        // The closure guards the view model itself, so a disconnect after its destruction does
        // nothing.
        m_deps.disconnect = [chat = QPointer<ChatViewModel>(&shell->chat())] {
            if (chat)
                chat->disconnectAccount();
        };
        m_deps.startDiagnostics = [] { DiagnosticReportService::shared().startDiagnostics(); };
        // The function is stored, not its result, so the credentials file is read anew for each
        // test report.
        m_deps.userId = storedUserId;
    }
    emit shellChanged();
}

void SettingsSheetController::setCollectionEnabled(bool enabled)
{
    if (enabled != m_collectionEnabled) {
        m_collectionEnabled = enabled;
        emit collectionEnabledChanged();
    }
    // Passed on even when the shown value did not change, because the telemetry manager may hold
    // another value than this panel.
    if (m_deps.telemetry)
        m_deps.telemetry->setCollectionEnabled(enabled);
}

QString SettingsSheetController::versionLine()
{
    return QStringLiteral("kestrel9 v") + currentAppVersion();
}

QString SettingsSheetController::crashTestResultTitle()
{
    return HandledErrorTest::serviceName;
}

void SettingsSheetController::addDevice()
{
    emit addDeviceRequested();
}

void SettingsSheetController::disconnect()
{
    // The account is disconnected before the panel is asked to close; the close request goes out
    // even when no disconnect action is set.
    if (m_deps.disconnect)
        m_deps.disconnect();
    emit closeRequested();
}

// tap() stands first in the condition, so every tap is counted, also while there is no action to
// start.
void SettingsSheetController::tapPrivacy()
{
    // The panel does not open the alert here: the service's status notifications do.
    if (m_privacyTaps.tap() && m_deps.startDiagnostics)
        m_deps.startDiagnostics();
}

void SettingsSheetController::tapVersionLine()
{
    if (m_versionLineTaps.tap())
        runHandledErrorTest();
}

void SettingsSheetController::dismissDiagnosticAlert()
{
    if (!m_showDiagnosticAlert)
        return;
    // Only the flag drops; the message stays until the next outcome replaces it.
    m_showDiagnosticAlert = false;
    emit diagnosticAlertChanged();
}

void SettingsSheetController::dismissCrashTestResult()
{
    if (!m_showCrashTestResult)
        return;
    m_showCrashTestResult = false;
    emit crashTestResultChanged();
}

std::optional<QString> SettingsSheetController::diagnosticAlertText(const QVariant &statusObject)
{
    // The type must match exactly, with no conversion tried; an empty variant or any other type
    // yields no text.
    if (statusObject.metaType() != QMetaType::fromType<DiagnosticReportStatus>())
        return std::nullopt;
    const auto status = statusObject.value<DiagnosticReportStatus>();
    // Only the two final states produce text. The states of a run still in progress yield none, so
    // they neither open the alert nor change one already showing.
    switch (status.statusCase()) {
    case DiagnosticReportStatus::Case::Succeeded:
        // The uploaded file's address is the team's to read, not the user's.
        return diagnosticsThanksText;
    // A reason of "timeout" gives "Couldn't send diagnostics: timeout. Please try again."
    case DiagnosticReportStatus::Case::Failed:
        return QStringLiteral("Couldn't send diagnostics: ") + status.reason() + QStringLiteral(". Please try again.");
    case DiagnosticReportStatus::Case::Idle:
    case DiagnosticReportStatus::Case::Collecting:
    case DiagnosticReportStatus::Case::Encrypting:
    case DiagnosticReportStatus::Case::Uploading:
        break;
    }
    return std::nullopt;
}

void SettingsSheetController::observeDiagnostics()
{
    // Also the outcome of a run an earlier opening started; statuses posted while no panel was
    // open are gone.
    NotificationCenter::defaultCenter().addObserver(
        DiagnosticReportService::statusChangedNotification, this,
        [this](const NotificationCenter::Notification &notification) {
            const std::optional<QString> text = diagnosticAlertText(notification.object);
            if (!text)
                return;
            // Message and flag are both set before the signal, so a listener reading them sees a
            // matching pair. A second outcome while the alert is open replaces its text.
            m_diagnosticMessage = text;
            m_showDiagnosticAlert = true;
            emit diagnosticAlertChanged();
        });
}

void SettingsSheetController::runHandledErrorTest()
{
    // Stays empty when no report is sent, and resultMessage picks its wording from it.
    QString eventId;
    // Only a running client can take the report; otherwise the result says nothing went out.
    if (m_deps.telemetry && m_deps.telemetry->crashReportsStarted())
        eventId = HandledErrorTest::send(m_deps.telemetry->crashReportClient(),
                                         m_deps.userId ? m_deps.userId() : std::nullopt);
    // The result is shown in either case, so the taps always get a visible answer.
    m_crashTestMessage = HandledErrorTest::resultMessage(eventId);
    m_showCrashTestResult = true;
    emit crashTestResultChanged();
}
