#pragma once

#include <QFile>
#include <QStringList>

// The files of the libraries mapped into process `pid` (/proc/<pid>/maps; "self" for this one) whose
// names start with one of `prefixes`, each once.
inline QStringList mappedLibraries(const QString &pid, const QStringList &prefixes)
{
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    if (!maps.open(QIODevice::ReadOnly))
        return {QStringLiteral("(maps unreadable)")};
    QStringList found;
    for (const QByteArray &line : maps.readAll().split('\n')) {
        const QString file = QString::fromUtf8(line.mid(line.indexOf('/'))).section(QLatin1Char('/'), -1);
        for (const QString &prefix : prefixes) {
            if (file.startsWith(prefix) && !found.contains(file))
                found.append(file);
        }
    }
    return found;
}

// The web engine's libraries and the web views module, which alone links them.
inline QStringList webEngineLibraries(const QString &pid)
{
    return mappedLibraries(pid, {QStringLiteral("libQt6WebEngine"), QStringLiteral("libk9_webviews")});
}
