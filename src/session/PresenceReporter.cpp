/*
 * Tells the gateway whether the app is in the foreground and registers the push token as a Matrix
 * pusher. Screen lock and application signals each set a flag, then reportForegroundState asks
 * isForeground and sends a ui_state frame if the answer differs from the last one recorded. A
 * token change takes a separate path: it starts a task that builds the pusher request and posts
 * it. Both paths use the client the connection holds at that moment.
 */
#include "session/PresenceReporter.h"

#include "core/AppError.h"
#include "core/AppLog.h"
#include "core/BundleInfo.h"
#include "core/CaughtError.h"
#include "core/LogWords.h"
#include "core/TaskHandle.h"
#include "core/WireConstants.h"
#include "gateway/GatewayClient.h"
#include "gateway/MatrixEnvironment.h"
#include "platform/ApplicationActivity.h"
#include "platform/NotificationCenter.h"
#include "platform/ScreenLockMonitor.h"
#include "platform/UserDefaults.h"
#include "session/GatewayConnection.h"
#include "telemetry/NonFatalReporter.h"

#include <QJsonObject>
#include <QPointer>

namespace {

const QString pusherPath = QStringLiteral("/_matrix/client/v3/pushers/set");

} // namespace

PresenceReporter::PresenceReporter(GatewayConnection &connection, Sources sources, QObject *parent)
    : QObject(parent)
    , m_connection(connection)
{
    m_pushTokenObserver = NotificationCenter::defaultCenter().addObserver(
        pushDeviceTokenDidChangeNotification, this,
        [this](const NotificationCenter::Notification &) { pushTokenDidChange(); }, Qt::QueuedConnection);
    // The constructor only subscribes and reads the starting state; it sends no frame and
    // registers no token itself.
    installPresenceObservers(sources);
}

PresenceReporter::~PresenceReporter() = default;

// Each observer only queues its work, so nothing runs inside the notifier's own callback, and
// queued work is dropped once the reporter is gone.
void PresenceReporter::installPresenceObservers(Sources sources)
{
    // Either source may be null; its signals are then not connected and its flag keeps the value
    // it was initialised with.
    if (sources.screenLock) {
        m_screenLockedObserver = QObject::connect(sources.screenLock, &ScreenLockMonitor::screenLocked, this,
                                                  &PresenceReporter::screenDidLock, Qt::QueuedConnection);
        m_screenUnlockedObserver = QObject::connect(sources.screenLock, &ScreenLockMonitor::screenUnlocked, this,
                                                    &PresenceReporter::screenDidUnlock, Qt::QueuedConnection);
    }
    if (sources.application) {
        // The signals tell only of changes, so the starting state has to be read here. With a
        // wrong start, the first real change could look like a repeat and be ignored by the
        // handlers below.
        m_appActive = sources.application->isActive();
        m_appDidBecomeActiveObserver = QObject::connect(sources.application, &ApplicationActivity::becameActive, this,
                                                        &PresenceReporter::applicationDidBecomeActive,
                                                        Qt::QueuedConnection);
        m_appDidResignActiveObserver = QObject::connect(sources.application, &ApplicationActivity::resignedActive, this,
                                                        &PresenceReporter::applicationDidResignActive,
                                                        Qt::QueuedConnection);
    }
}

void PresenceReporter::screenDidLock()
{
    // A repeated signal ends here. reportForegroundState makes a comparison of its own, on the
    // combined result instead of the single flag.
    if (!m_deviceUnlocked)
        return;
    m_deviceUnlocked = false;
    reportForegroundState();
}

void PresenceReporter::screenDidUnlock()
{
    if (m_deviceUnlocked)
        return;
    m_deviceUnlocked = true;
    reportForegroundState();
}

void PresenceReporter::applicationDidBecomeActive()
{
    if (m_appActive)
        return;
    m_appActive = true;
    reportForegroundState();
}

void PresenceReporter::applicationDidResignActive()
{
    if (!m_appActive)
        return;
    m_appActive = false;
    reportForegroundState();
}

void PresenceReporter::reportForegroundState()
{
    const bool foreground = isForeground();
    if (m_lastReportedForeground == foreground)
        return;
    // Recorded whether or not there is a client to send to, so it holds the last state worked out,
    // not the last one delivered.
    m_lastReportedForeground = foreground;
    // Tested first so that the line is not put together when verbose logging is off.
    if (AppLog::isVerbose()) {
        AppLog::debug(QStringLiteral("📲 ui_state change → foreground=") + word(foreground)
                      + QStringLiteral(" (appActive=") + word(m_appActive) + QStringLiteral(" unlocked=")
                      + word(m_deviceUnlocked) + QStringLiteral(")"));
    }
    // Without a client the frame is not kept for later.
    if (const std::shared_ptr<GatewayClient> &gateway = m_connection.gateway())
        gateway->sendFrame(
            QJsonObject{{QStringLiteral("t"), QStringLiteral("ui_state")}, {QStringLiteral("foreground"), foreground}});
}

void PresenceReporter::pushTokenDidChange()
{
    // The token is read from the defaults, not from the notification, so when several
    // notifications are queued each one picks up the value stored by the time it runs. With no
    // token stored, nothing is sent and an existing pusher is left alone.
    const std::optional<QString> token = UserDefaults::standard().string(pushDeviceTokenKey);
    if (!token)
        return;
    // Runs on by itself; it touches no state of the reporter once it has sent the request.
    const QPointer<PresenceReporter> self(this);
    // The pointer reads as null if the reporter is destroyed before the task body runs, and then
    // no request is made. The token is copied into the task, so a later change does not alter this
    // request.
    TaskHandle::start("MatrixSession.registerPusher", [self, token = *token](CancelToken) -> QCoro::Task<> {
        if (self)
            co_await self->registerPusher(token);
    });
}

QCoro::Task<> PresenceReporter::registerPusher(QString pushToken)
{
    QString appId = BundleInfo::string(BundleInfo::identifierKey).value_or(QString());
    // A missing identifier was turned into an empty text above, so this one test covers both
    // cases.
    if (appId.isEmpty())
        appId = fallbackBundleIdentifier;

    QJsonObject data{
        {QStringLiteral("url"), MatrixEnvironment::pushGatewayURL()},
        {QStringLiteral("format"), QStringLiteral("event_id_only")},
    };
    // Joins the two ids with a bar: user "u" on device "d" gives "u|d". Without credentials the
    // request still goes out, just without account_id.
    if (const auto &creds = m_connection.creds())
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

    // The session may drop or replace its client while the request is out.
    const std::shared_ptr<GatewayClient> client = m_connection.gateway();
    // Ends without a log line and sets up no retry; the next token notification starts a new
    // attempt.
    if (!client)
        co_return;
    std::exception_ptr failure;
    try {
        const GatewayRequesting::Response response = co_await client->request(QStringLiteral("POST"), pusherPath, body);
        // A refused registration is a failure, not a registered pusher.
        if (response.status < 200 || response.status > 299) {
            // An HTTP error arrives as a normal response and leaves `failure` unset, so it is
            // reported here and the return keeps it from reaching the success line at the end.
            captureNonFatal(AppError::httpStatus(response.status), "MatrixSession.pusherSet");
            AppLog::info(QStringLiteral("❌ pusher set failed: HTTP ") + QString::number(response.status));
            co_return;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Whatever was thrown becomes an AppError first, so the report and the log line describe
        // the same error.
        const AppError error = asAppError(failure);
        captureNonFatal(error, "MatrixSession.pusherSet");
        AppLog::info(QStringLiteral("❌ pusher set failed: ") + error.rendering());
        co_return;
    }
    // Reached only after a response with a status from 200 to 299.
    AppLog::info(QStringLiteral("✅ APNs pusher registered (app_id=") + appId + QStringLiteral(")"));
}
