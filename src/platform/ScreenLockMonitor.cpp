/*
 * Creates the process-wide screen lock monitor on first use, over both the session and system
 * buses.
 */
#include "platform/ScreenLockMonitor.h"

#include "platform/DBusScreenLockMonitor.h"

#include <QDBusConnection>

ScreenLockMonitor &ScreenLockMonitor::system()
{
    static ScreenLockMonitor *monitor = new DBusScreenLockMonitor(QDBusConnection::sessionBus(), QDBusConnection::systemBus());
    return *monitor;
}
