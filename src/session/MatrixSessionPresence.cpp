// Presence (screen lock and application activity → "ui_state") and the push-token pusher.

#include "session/MatrixSession.h"

#include "core/AppError.h"
#include "core/AppLog.h"
#include "telemetry/NonFatalReporter.h"
#include "gateway/GatewayClient.h"
#include "gateway/MatrixEnvironment.h"
#include "platform/ApplicationActivity.h"
#include "core/BundleInfo.h"
#include "platform/ScreenLockMonitor.h"
#include "platform/UserDefaults.h"
#include "core/CaughtError.h"
#include "core/LogWords.h"
#include "core/WireConstants.h"

#include <QJsonObject>

namespace {

const QString pusherPath = QStringLiteral("/_matrix/client/v3/pushers/set");

} // namespace

// Each observer only queues its work on the session, so nothing runs inside the notifier's own
// callback, and queued work is dropped once the session is gone.
void MatrixSession::installPresenceObservers(PresenceSources sources)
{
    // Either source may be null. Its signals are then left unconnected and its flag,
    // deviceUnlocked or appActive, keeps the value it already had, so the other source still works
    // alone.
    if (sources.screenLock) {
        screenLockedObserver = QObject::connect(sources.screenLock, &ScreenLockMonitor::screenLocked, this, &MatrixSession::screenDidLock,
                                       Qt::QueuedConnection);
        screenUnlockedObserver = QObject::connect(sources.screenLock, &ScreenLockMonitor::screenUnlocked, this,
                                         &MatrixSession::screenDidUnlock, Qt::QueuedConnection);
    }
    if (sources.application) {
        // The activity signals are used only for changes, so the starting value is read here.
        // Nothing is reported at this point; the value first counts when one of the slots below
        // calls reportForegroundState.
        appActive = sources.application->isActive();
        appDidBecomeActiveObserver = QObject::connect(sources.application, &ApplicationActivity::becameActive, this,
                                             &MatrixSession::applicationDidBecomeActive, Qt::QueuedConnection);
        appDidResignActiveObserver = QObject::connect(sources.application, &ApplicationActivity::resignedActive, this,
                                             &MatrixSession::applicationDidResignActive, Qt::QueuedConnection);
    }
}

// A repeated lock signal ends at the flag check. The flag has to change before
// reportForegroundState runs, because that method takes no argument and reads both flags itself;
// the three slots below follow the same pattern.
void MatrixSession::screenDidLock()
{
    if (!deviceUnlocked)
        return;
    deviceUnlocked = false;
    reportForegroundState();
}

void MatrixSession::screenDidUnlock()
{
    if (deviceUnlocked)
        return;
    deviceUnlocked = true;
    reportForegroundState();
}

void MatrixSession::applicationDidBecomeActive()
{
    if (appActive)
        return;
    appActive = true;
    reportForegroundState();
}

void MatrixSession::applicationDidResignActive()
{
    if (!appActive)
        return;
    appActive = false;
    reportForegroundState();
}

// Folds the two flags into one foreground value and passes on only its changes. With the app
// active and unlocked, a lock turns true into false and is reported. If the app then resigns
// active, the value is still false and nothing goes out, and an unlock alone changes nothing
// either. Only when the app is active again as well does it become true and get reported.
void MatrixSession::reportForegroundState()
{
    const bool foreground = appActive && deviceUnlocked;
    if (lastReportedForeground == foreground)
        return;
    lastReportedForeground = foreground;
    if (AppLog::isVerbose()) {
        AppLog::debug(QStringLiteral("📲 ui_state change → foreground=") + word(foreground) + QStringLiteral(" (appActive=")
                      + word(appActive) + QStringLiteral(" unlocked=") + word(deviceUnlocked) + QStringLiteral(")"));
    }
    if (!gateway)
        return;
    gateway->sendFrame(QJsonObject{{QStringLiteral("t"), QStringLiteral("ui_state")}, {QStringLiteral("foreground"), foreground}});
}

// Reads the token from the user defaults at the moment of the call, so the stored value is the one
// registered. Without a stored token no request is made.
void MatrixSession::pushTokenDidChange()
{
    const std::optional<QString> token = UserDefaults::standard().string(pushDeviceTokenKey);
    if (!token)
        return;
    // Runs on by itself; it touches no session state once it has sent the request.
    registerPusher(*token);
}

// The token is taken by value because the coroutine outlives its caller: pushTokenDidChange does
// not await it, and its local string is gone while the request is still out. The task starts
// running at once, so creds and gateway are both read before the first suspension.
QCoro::Task<> MatrixSession::registerPusher(QString pushToken)
{
    // A missing identifier and an empty one both end in the fallback, so the check is made on the
    // string and not on the optional.
    QString appId = BundleInfo::string(BundleInfo::identifierKey).value_or(QString());
    if (appId.isEmpty())
        appId = fallbackBundleIdentifier;

    QJsonObject data{
        {QStringLiteral("url"), MatrixEnvironment::pushGatewayURL()},
        {QStringLiteral("format"), QStringLiteral("event_id_only")},
    };
    // Joins user and device with a bar, so user "u" on device "d" gives "u|d". Without credentials
    // the key is left out altogether, not sent empty.
    if (creds)
        data.insert(QStringLiteral("account_id"), creds->userId + QLatin1Char('|') + creds->deviceId);
    const QJsonObject body{
        {QStringLiteral("pushkey"), pushToken},
        {QStringLiteral("kind"), QStringLiteral("http")},
        {QStringLiteral("app_id"), appId},
        {QStringLiteral("app_display_name"), QStringLiteral("kestrel9")},
        {QStringLiteral("device_display_name"), clientDeviceName},
        {QStringLiteral("lang"), QStringLiteral("en")},
        {QStringLiteral("data"), data},
    };

    // Having no connection is not treated as a failure: nothing is captured or logged.
    if (!gateway)
        co_return;
    // The session may drop or replace its client while the request is out.
    const std::shared_ptr<GatewayClient> client = gateway;
    // A thrown failure is kept here and reported after the try block, under the same name as a
    // refused status.
    std::exception_ptr failure;
    try {
        const GatewayRequesting::Response response = co_await client->request(QStringLiteral("POST"), pusherPath, body);
        // A refused registration is a failure, not a registered pusher.
        if (response.status < 200 || response.status > 299) {
            // Both ends of the accepted range count as success, so 204 passes while 302 and 404
            // land here. The return keeps the success line at the end from being logged.
            captureNonFatal(AppError::httpStatus(response.status), "MatrixSession.pusherSet");
            AppLog::info(QStringLiteral("❌ pusher set failed: HTTP ") + QString::number(response.status));
            co_return;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        const AppError error = asAppError(failure);
        captureNonFatal(error, "MatrixSession.pusherSet");
        AppLog::info(QStringLiteral("❌ pusher set failed: ") + error.rendering());
        co_return;
    }
    AppLog::info(QStringLiteral("✅ APNs pusher registered (app_id=") + appId + QStringLiteral(")"));
}
