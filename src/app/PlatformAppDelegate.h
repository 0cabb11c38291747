#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantMap>

class PushNotificationManager;

// Where the platform's push callbacks enter the application: a push bridge calls these on the main
// thread as a push service would (Linux has none yet). Each hands the work to the push manager.
class PlatformAppDelegate
{
public:
    // `manager` null: the process's shared one.
    explicit PlatformAppDelegate(PushNotificationManager *manager = nullptr);

    void didRegisterForRemoteNotifications(const QByteArray &deviceToken);
    // The stored token, if any, stays.
    void didFailToRegisterForRemoteNotifications(const QString &reason);
    // Returns at once; the push is handled in a task of its own, whose answer nobody needs.
    void didReceiveRemoteNotification(const QVariantMap &userInfo);

private:
    PushNotificationManager &manager() const;

    PushNotificationManager *m_manager = nullptr;
};
