#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A D-Bus session bus of this test process's own, with nothing on it: no service is activated on
// demand, so the only services are those the test puts there. The daemon is stopped by the
// destructor and dies with the test process if that is killed.
class PrivateSessionBus
{
public:
    PrivateSessionBus();
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus &) = delete;
    PrivateSessionBus &operator=(const PrivateSessionBus &) = delete;

    // False, with failureReason(), when the bus cannot be started (dbus-daemon missing, for one).
    bool start();
    bool isRunning() const { return m_bus.state() == QProcess::Running; }
    // The address dbus-daemon printed, for QDBusConnection::connectToBus or DBUS_SESSION_BUS_ADDRESS.
    QString address() const { return m_address; }
    QString failureReason() const { return m_failure; }

private:
    bool fail(const QString &reason);

    QTemporaryDir m_dir;
    QProcess m_bus;
    QString m_address;
    QString m_failure;
};
