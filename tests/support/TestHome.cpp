/*
 * Constructing a TestHome redirects HOME and the XDG data, state, config and cache variables for
 * the whole process.
 */
#include "TestHome.h"

#include <QtGlobal>

TestHome::TestHome()
{
    qputenv("HOME", m_dir.path().toUtf8());
    qputenv("XDG_DATA_HOME", dataHome().toUtf8());
    qputenv("XDG_STATE_HOME", stateHome().toUtf8());
    qputenv("XDG_CONFIG_HOME", configHome().toUtf8());
    qputenv("XDG_CACHE_HOME", (m_dir.path() + QStringLiteral("/cache")).toUtf8());
}
