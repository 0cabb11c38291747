#include "TestHome.h"

#include <QDir>
#include <QFile>
#include <QtGlobal>

TestHome::TestHome()
{
    pointAt(m_dir.path());
}

void TestHome::pointAt(const QString &folder)
{
    qputenv("HOME", folder.toUtf8());
    qputenv("XDG_DATA_HOME", (folder + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_STATE_HOME", (folder + QStringLiteral("/state")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (folder + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_CACHE_HOME", (folder + QStringLiteral("/cache")).toUtf8());
    // A runtime folder of the test's own, as a login session has one: the user's alone.
    const QString runtime = folder + QStringLiteral("/runtime");
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
    // No session bus either: a test must never reach the developer's keyring. Tests that need a
    // Secret Service start their own (PrivateSecretService).
    qputenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + folder + QStringLiteral("/no-session-bus")).toUtf8());
}
