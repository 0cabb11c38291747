#pragma once

#include "PrivateSessionBus.h"

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A session bus and a Secret Service (GNOME Keyring, unlocked) of this test process's own,
// so that tests of keychain items never touch the developer's keyring and can run in parallel.
// Starting the bus points DBUS_SESSION_BUS_ADDRESS of this process at it, so it must happen
// before anything in the process talks to a session bus. Everything started is stopped by the
// destructor, and dies with the test process if that is killed.
class PrivateSecretService
{
public:
    PrivateSecretService();
    ~PrivateSecretService();
    PrivateSecretService(const PrivateSecretService &) = delete;
    PrivateSecretService &operator=(const PrivateSecretService &) = delete;

    // A bus with nothing on it yet. False, with failureReason(), when it cannot be started.
    bool startBus();
    // The Secret Service on that bus (starting the bus first when needed), waiting until it answers.
    // Started again after stopSecretService(), it holds what it held before: its keyring is kept
    // under the data folder of the process's home.
    bool start();
    // Stops the Secret Service and keeps the bus, so that nothing answers for the secrets.
    void stopSecretService();

    QString failureReason() const { return m_failure; }

private:
    bool fail(const QString &reason);

    QTemporaryDir m_dir;
    PrivateSessionBus m_bus;
    QProcess m_keyring;
    QString m_failure;
};
