/*
 * Finds which installed application would take a link, and opens links through Qt.
 * applicationForUrl() turns the scheme into a MIME type, and applicationForMimeType() searches the
 * mimeapps.list files and then the desktop entries, both parsed by readKeyFile(). Nothing is
 * cached, so each query reads the disk again and sees applications installed since the last one.
 * openUrl() does not use this search: the desktop makes its own choice.
 */
#include "platform/DesktopWorkspace.h"

#include "core/AppLog.h"

#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QStandardPaths>

namespace {

using IniGroups = QHash<QString, QHash<QString, QString>>;

// The freedesktop.org key files (mimeapps.list, desktop entries) are not QSettings' INI: their keys
// hold "/" ("x-scheme-handler/tg"), which QSettings would read as groups. The first value of a key wins.
IniGroups readKeyFile(const QString &path)
{
    // A file that cannot be opened gives no groups, so callers treat a missing list as an empty
    // one.
    IniGroups groups;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return groups;
    QString group;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            group = line.mid(1, line.size() - 2);
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // Skips lines with no "=" and lines with an empty key. Only the first "=" separates, so a
        // value may contain more of them.
        if (equals <= 0)
            continue;
        // A group header that appears twice continues the same group, and the first value of a key
        // still wins across both parts.
        auto &entries = groups[group];
        const QString key = line.left(equals).trimmed();
        if (!entries.contains(key))
            entries.insert(key, line.mid(equals + 1).trimmed());
    }
    return groups;
}

// Splits a key file list: "a.desktop; b.desktop;" gives two items, since the closing semicolon
// adds none.
QStringList listValue(const QString &value)
{
    QStringList items;
    for (const QString &item : value.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        if (!item.trimmed().isEmpty())
            items.append(item.trimmed());
    }
    return items;
}

// Keeps the variable's order and lowers the case, as the file names need: "ubuntu:GNOME" makes
// ubuntu-mimeapps.list come before gnome-mimeapps.list in each folder.
QStringList currentDesktops()
{
    QStringList desktops;
    for (const QString &name : qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'), Qt::SkipEmptyParts))
        desktops.append(name.toLower());
    return desktops;
}

} // namespace

std::optional<QString> DesktopWorkspace::applicationForUrl(const QUrl &url) const
{
    if (!url.isValid() || url.scheme().isEmpty())
        return std::nullopt;
    return applicationForMimeType(QStringLiteral("x-scheme-handler/") + url.scheme().toLower());
}

bool DesktopWorkspace::openUrl(const QUrl &url)
{
    // True means the desktop accepted the request, not that an application has shown the link.
    if (QDesktopServices::openUrl(url))
        return true;
    // Never the address itself: links carry messages, codes and paths.
    AppLog::info(QStringLiteral("🎯 opening a %1: link failed (the desktop has nothing to open it with, such as xdg-open)")
                     .arg(url.scheme().isEmpty() ? QStringLiteral("schemeless") : url.scheme()));
    return false;
}

QStringList DesktopWorkspace::mimeAppsLists()
{
    QStringList folders = QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation);
    // Configuration folders go first, so the user's choices there outrank lists kept beside the
    // desktop entries.
    folders.append(applicationFolders());
    const QStringList desktops = currentDesktops();
    QStringList files;
    for (const QString &folder : std::as_const(folders)) {
        for (const QString &desktop : desktops)
            files.append(folder + QLatin1Char('/') + desktop + QStringLiteral("-mimeapps.list"));
        files.append(folder + QStringLiteral("/mimeapps.list"));
    }
    return files;
}

QStringList DesktopWorkspace::applicationFolders()
{
    QStringList folders;
    for (const QString &data : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
        folders.append(data + QStringLiteral("/applications"));
    return folders;
}

bool DesktopWorkspace::isUsableEntry(const QString &path, const QString &mimeType)
{
    const auto entry = readKeyFile(path).value(QStringLiteral("Desktop Entry"));
    // An unreadable file has no such group and fails here too. "Hidden=true" marks an entry as
    // deleted, although its file exists.
    if (entry.isEmpty() || entry.value(QStringLiteral("Hidden")) == QLatin1String("true"))
        return false;
    const QString type = entry.value(QStringLiteral("Type"), QStringLiteral("Application"));
    if (type != QLatin1String("Application"))
        return false;
    // With no type given the declaration is not checked, so installedEntry() accepts an
    // application associated by a list even if its own entry does not name the type.
    return mimeType.isEmpty() || listValue(entry.value(QStringLiteral("MimeType"))).contains(mimeType);
}

std::optional<QString> DesktopWorkspace::installedEntry(const QString &desktopId)
{
    // An id names "applications/<path with / as ->"; try the flat name first, then each leading
    // "-" as a sub-folder ("kde-foo.desktop" may be "kde/foo.desktop").
    QStringList relatives{desktopId};
    QString nested = desktopId;
    // Earlier replacements stay in place: "a-b-c.desktop" adds "a/b-c.desktop" and then
    // "a/b/c.desktop".
    for (qsizetype dash = nested.indexOf(QLatin1Char('-')); dash > 0; dash = nested.indexOf(QLatin1Char('-'), dash + 1)) {
        nested[dash] = QLatin1Char('/');
        relatives.append(nested);
    }
    for (const QString &folder : applicationFolders()) {
        for (const QString &relative : std::as_const(relatives)) {
            const QString path = folder + QLatin1Char('/') + relative;
            // The first file found settles the id even when it is unusable, so a hidden entry in
            // the user's folder masks a system-wide one.
            if (QFileInfo(path).isFile())
                return isUsableEntry(path) ? std::optional<QString>(path) : std::nullopt;
        }
    }
    return std::nullopt;
}

std::optional<QString> DesktopWorkspace::applicationForMimeType(const QString &mimeType)
{
    if (mimeType.isEmpty())
        return std::nullopt;
    QSet<QString> removed;
    QStringList added;
    // Defaults first: the most important list naming an installed application decides. Removals
    // in a list hide an association from the lists below it.
    for (const QString &list : mimeAppsLists()) {
        const IniGroups groups = readKeyFile(list);
        for (const QString &id : listValue(groups.value(QStringLiteral("Default Applications")).value(mimeType))) {
            // A default that is no longer installed is passed over, and the search goes on to the
            // next id or list.
            if (!removed.contains(id) && installedEntry(id))
                return id;
        }
        for (const QString &id : listValue(groups.value(QStringLiteral("Added Associations")).value(mimeType))) {
            if (!removed.contains(id) && !added.contains(id))
                added.append(id);
        }
        // Read after this list's own defaults and additions, so it affects only the lists below.
        // If the first list removes a.desktop and the second has "a.desktop;b.desktop" as
        // defaults, b.desktop is returned when installed.
        for (const QString &id : listValue(groups.value(QStringLiteral("Removed Associations")).value(mimeType)))
            removed.insert(id);
    }
    // Additions wait until every list has been searched for a default, so a default in the last
    // list beats an addition in the first.
    for (const QString &id : std::as_const(added)) {
        if (installedEntry(id))
            return id;
    }
    // Then any installed application that declares the type, the more important folder first.
    QSet<QString> seen;
    for (const QString &folder : applicationFolders()) {
        QStringList found;
        QDirIterator entries(folder, {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories);
        while (entries.hasNext())
            found.append(entries.next());
        // The iterator promises no order; sorting makes the choice between several declaring
        // applications repeatable.
        found.sort();
        for (const QString &path : std::as_const(found)) {
            // The reverse of the path search in installedEntry(): "kde/foo.desktop" below the
            // folder becomes "kde-foo.desktop".
            const QString id = QDir(folder).relativeFilePath(path).replace(QLatin1Char('/'), QLatin1Char('-'));
            if (seen.contains(id))
                continue;
            // Recorded before the usability test, so an entry that is hidden or lacks the type
            // still masks the same id in less important folders.
            seen.insert(id);
            if (!removed.contains(id) && isUsableEntry(path, mimeType))
                return id;
        }
    }
    return std::nullopt;
}
