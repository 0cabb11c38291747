#pragma once

#include <QString>
#include <QTemporaryDir>

// Points HOME and the XDG folders of this test process (the runtime folder too) at a fresh
// temporary folder, and the session bus at nowhere, so tests never touch the developer's files or keyring and can run in parallel.
// Restores nothing: one per process.
class TestHome
{
public:
    TestHome();

    // Points the same variables at `folder` instead, which is kept (for tools that reuse a home).
    static void pointAt(const QString &folder);

    QString path() const { return m_dir.path(); }
    QString dataHome() const { return m_dir.path() + QStringLiteral("/data"); }
    QString stateHome() const { return m_dir.path() + QStringLiteral("/state"); }
    QString configHome() const { return m_dir.path() + QStringLiteral("/config"); }

private:
    QTemporaryDir m_dir;
};
