/*
 * Passes the platform's push callbacks on to the push manager. A token is stored directly, a
 * registration failure is logged, and a received push is handled in a task started here, so the
 * callback does not wait for it.
 */
#include "app/PlatformAppDelegate.h"

#include "app/PushNotificationManager.h"
#include "core/AppLog.h"
#include "core/TaskHandle.h"

#include <QPointer>

PlatformAppDelegate::PlatformAppDelegate(PushNotificationManager *manager)
    : m_manager(manager)
{
}

PushNotificationManager &PlatformAppDelegate::manager() const
{
    // Resolved at each call, so the shared manager is not created until a callback needs it.
    return m_manager ? *m_manager : PushNotificationManager::shared();
}

void PlatformAppDelegate::didRegisterForRemoteNotifications(const QByteArray &deviceToken)
{
    AppLog::info(QStringLiteral("🔔 [push] mac didRegisterForRemoteNotifications delegate fired"));
    manager().storeDeviceToken(deviceToken);
}

void PlatformAppDelegate::didFailToRegisterForRemoteNotifications(const QString &reason)
{
    AppLog::info(QStringLiteral("⚠️ [push] mac remote notification registration failed: %1").arg(reason));
}

void PlatformAppDelegate::didReceiveRemoteNotification(const QVariantMap &userInfo)
{
    AppLog::info(QStringLiteral("🔔 [push] mac app delegate didReceiveRemoteNotification invoked"));
    // The manager may go before the task gets its turn.
    const QPointer<PushNotificationManager> target(&manager());
    TaskHandle::start("PlatformAppDelegate.didReceiveRemoteNotification",
                      [target, userInfo](CancelToken) -> QCoro::Task<> {
                          // QPointer turns null when the manager is destroyed; the push is then
                          // dropped.
                          if (!target)
                              co_return;
                          const bool handled = co_await target->handleSilentPush(userInfo);
                          Q_UNUSED(handled);
                      });
}
