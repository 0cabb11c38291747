#pragma once

#include <QMetaObject>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

class ApplicationActivity;
class GatewayConnection;
class ScreenLockMonitor;

// Tells the gateway whether the user is looking: the foreground flag (application active and
// screen unlocked) goes out as "ui_state" whenever it differs from the one last reported on the
// current gateway client, and the gateway may ask for it at any time. Also registers the push
// token with the homeserver as a pusher, so that the gateway can wake the application.
// Main thread only.
class PresenceReporter : public QObject
{
    Q_OBJECT

public:
    // Where the presence inputs come from. Not owned; they must outlive the reporter.
    struct Sources {
        ScreenLockMonitor *screenLock = nullptr;
        ApplicationActivity *application = nullptr;
    };

    // Keys in the standard user defaults. The application shell stores the push token under
    // pushDeviceTokenKey and then posts pushDeviceTokenDidChangeNotification on the default
    // notification center.
    static inline const QString pushDeviceTokenKey = QStringLiteral("kestrel9.PushDeviceToken");
    static inline const QString pushDeviceTokenDidChangeNotification = QStringLiteral(
        "kestrel9.PushDeviceTokenDidChange");

    // Observes `sources` and the push-token notification; sends through `connection`'s client.
    PresenceReporter(GatewayConnection &connection, Sources sources, QObject *parent = nullptr);
    ~PresenceReporter() override;

    bool appActive() const { return m_appActive; }
    bool deviceUnlocked() const { return m_deviceUnlocked; }
    // What the gateway is told when it asks.
    bool isForeground() const { return m_appActive && m_deviceUnlocked; }
    // The foreground flag last sent on the current gateway client; none before the first.
    const std::optional<bool> &lastReportedForeground() const { return m_lastReportedForeground; }
    // A new gateway client hears the flag at the next report, whatever was reported before.
    void forgetReportedForeground() { m_lastReportedForeground.reset(); }

    // Sends "ui_state" when the foreground flag differs from the one last reported.
    void reportForegroundState();
    // Registers `pushToken` with the homeserver as an HTTP pusher through the gateway. Failures are
    // reported and logged here; nothing reaches the caller.
    QCoro::Task<> registerPusher(QString pushToken);

private:
    void installPresenceObservers(Sources sources);
    void screenDidLock();
    void screenDidUnlock();
    void applicationDidBecomeActive();
    void applicationDidResignActive();
    void pushTokenDidChange();

    GatewayConnection &m_connection;
    bool m_appActive = false;
    bool m_deviceUnlocked = true;
    std::optional<bool> m_lastReportedForeground;
    QMetaObject::Connection m_pushTokenObserver;
    QMetaObject::Connection m_screenLockedObserver;
    QMetaObject::Connection m_screenUnlockedObserver;
    QMetaObject::Connection m_appDidBecomeActiveObserver;
    QMetaObject::Connection m_appDidResignActiveObserver;
};
