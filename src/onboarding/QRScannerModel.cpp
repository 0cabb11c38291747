/*
 * Turns the camera's access state and the scanned texts into the two properties the screen shows,
 * and into the signal for an accepted code. The permission check runs as a coroutine and the error
 * text's removal as a delay. Both are tied to m_lifetime, which the destructor cancels because
 * they hold a plain pointer to the model.
 */
#include "onboarding/QRScannerModel.h"

#include "core/LogWords.h"
#include "core/AppLog.h"
#include "gateway/MatrixPairing.h"
#include "onboarding/OnboardingDelay.h"
#include "platform/CameraAccess.h"
#include "platform/Workspace.h"

QRScannerModel::QRScannerModel(QObject *parent)
    : QObject(parent)
{ }

QRScannerModel::~QRScannerModel()
{
    m_lifetime.cancel();
}

bool QRScannerModel::canOpenSettings() const
{
    return CameraAccess::current().settingsUrl().isValid();
}

void QRScannerModel::checkCameraPermission()
{
    if (m_checkStarted)
        return;
    // Set before the task starts, so a second call made before the task's turn starts no second
    // check.
    m_checkStarted = true;
    TaskHandle::start("QRScannerModel.checkCameraPermission", [this, lifetime = m_lifetime](CancelToken) -> QCoro::Task<> {
        if (!lifetime.isCancelled())
            co_await runPermissionCheck();
    });
}

QCoro::Task<> QRScannerModel::runPermissionCheck()
{
    // A local copy, because after the await below the model and its m_lifetime may be gone.
    const CancelToken lifetime = m_lifetime;
    CameraAccess &access = CameraAccess::current();
    const CameraAccess::Status status = access.status();
    const int raw = int(status);
    AppLog::info(QStringLiteral("📷 QR permission initial status=%1").arg(raw));
    switch (status) {
    case CameraAccess::Status::Authorized:
        setPermission(CameraPermission::Granted);
        AppLog::info(QStringLiteral("📷 QR permission already granted"));
        break;
    case CameraAccess::Status::NotDetermined: {
        const bool granted = co_await access.requestAccess();
        // The screen may have gone while the person answered.
        if (lifetime.isCancelled())
            co_return;
        setPermission(granted ? CameraPermission::Granted : CameraPermission::Denied);
        AppLog::info(QStringLiteral("📷 QR permission requested → granted=%1").arg(word(granted)));
        break;
    }
    // The screen sees both cases as Denied; only the raw value in the log tells them apart.
    case CameraAccess::Status::Restricted:
    case CameraAccess::Status::Denied:
        setPermission(CameraPermission::Denied);
        AppLog::info(QStringLiteral("📷 QR permission denied (status=%1)").arg(raw));
        break;
    }
}

void QRScannerModel::handleScannedCode(const QString &payload)
{
    const QString code = MatrixPairing::scannedPairingCode(payload);
    if (!code.isEmpty()) {
        setErrorMessage({});
        emit scanned(code);
        return;
    }
    const QString message = invalidCodeMessage();
    setErrorMessage(message);
    // An earlier clear is not cancelled: it removes a text equal to its own, whoever showed it.
    OnboardingDelay::start("QRScannerModel.clearError", m_clock, errorDuration, m_lifetime, [this, message] {
        // Bad codes at 0 s and 1.5 s show the same text, so the first clear removes it at 2 s; the
        // second, at 3.5 s, finds it empty and does nothing.
        if (m_errorMessage == message)
            setErrorMessage({});
    });
}

void QRScannerModel::openCameraSettings()
{
    const QUrl url = CameraAccess::current().settingsUrl();
    if (url.isValid())
        Workspace::current().openUrl(url);
}

void QRScannerModel::setPermission(CameraPermission permission)
{
    if (permission == m_permission)
        return;
    m_permission = permission;
    emit cameraPermissionChanged();
}

void QRScannerModel::setErrorMessage(const QString &message)
{
    if (message == m_errorMessage)
        return;
    m_errorMessage = message;
    emit errorMessageChanged();
}
