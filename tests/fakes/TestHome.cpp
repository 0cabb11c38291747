#include "TestHome.h"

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
    // No session bus either: a test must never reach the developer's keyring. Tests that need a
    // Secret Service start their own (PrivateSecretService).
    qputenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + folder + QStringLiteral("/no-session-bus")).toUtf8());
}
