#include "TestHome.h"

#include <QDir>
#include <QFile>
#include <QtGlobal>

TestHome::TestHome()
{
    qputenv("HOME", m_dir.path().toUtf8());
    qputenv("XDG_DATA_HOME", dataHome().toUtf8());
    qputenv("XDG_STATE_HOME", stateHome().toUtf8());
    qputenv("XDG_CONFIG_HOME", configHome().toUtf8());
    qputenv("XDG_CACHE_HOME", (m_dir.path() + QStringLiteral("/cache")).toUtf8());
    // A runtime folder of the test's own, as a login session has one: the user's alone.
    const QString runtime = m_dir.path() + QStringLiteral("/runtime");
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
    // No session bus either: a test must never reach the developer's keyring. Tests that need a
    // Secret Service start their own (PrivateSecretService).
    qputenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + m_dir.path() + QStringLiteral("/no-session-bus")).toUtf8());
}
