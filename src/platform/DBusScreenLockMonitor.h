#pragma once

#include "platform/ScreenLockMonitor.h"

#include <QDBusConnection>
#include <QString>

// Screen lock over D-Bus, from whichever of these the desktop provides:
//  - session bus: "ActiveChanged(bool)" of org.freedesktop.ScreenSaver (KDE and others) and of
//    org.gnome.ScreenSaver (GNOME); true means locked;
//  - system bus: "Lock" and "Unlock" of this process's logind session (org.freedesktop.login1).
// A bus that is not there is skipped without a word: the screen then simply never reports locked.
class DBusScreenLockMonitor : public ScreenLockMonitor
{
    Q_OBJECT

public:
    DBusScreenLockMonitor(QDBusConnection sessionBus, QDBusConnection systemBus, QObject *parent = nullptr);

    // The object path of this process's logind session once logind has named it; empty before.
    QString loginSessionPath() const { return m_loginSessionPath; }

signals:
    void loginSessionFound();

private slots:
    void screenSaverActiveChanged(bool active);
    void loginSessionLocked();
    void loginSessionUnlocked();

private:
    void findLoginSession();

    QDBusConnection m_sessionBus;
    QDBusConnection m_systemBus;
    QString m_loginSessionPath;
};
