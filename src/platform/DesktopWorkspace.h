#pragma once

#include "platform/Workspace.h"

#include <QString>
#include <QStringList>

#include <optional>

// The workspace of a freedesktop.org desktop. A link's taker is the default application for its
// scheme ("x-scheme-handler/<scheme>") by the shared MIME-application rules: the mimeapps.list files
// of the configuration and data folders ($XDG_CONFIG_HOME, $XDG_CONFIG_DIRS, $XDG_DATA_HOME and
// $XDG_DATA_DIRS, desktop-specific lists first), then the desktop entries that declare the type. Only
// an application whose desktop entry is installed and not hidden counts. Links open through Qt's desktop
// services (xdg-open or the portal); one the desktop cannot take is logged as failed, by its scheme.
class DesktopWorkspace : public Workspace
{
public:
    std::optional<QString> applicationForUrl(const QUrl &url) const override;
    bool openUrl(const QUrl &url) override;

    // The desktop entry id of the application that opens `mimeType`, or none.
    static std::optional<QString> applicationForMimeType(const QString &mimeType);

private:
    // The mimeapps.list files, most important first.
    static QStringList mimeAppsLists();
    // The "applications" folders that hold desktop entries, most important first.
    static QStringList applicationFolders();
    // The path of an installed, visible desktop entry with this id, or none.
    static std::optional<QString> installedEntry(const QString &desktopId);
    static bool isUsableEntry(const QString &path, const QString &mimeType = {});
};
