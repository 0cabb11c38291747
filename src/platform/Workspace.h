#pragma once

#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

// The desktop's side of links that leave the application: which installed application would open a
// link, and handing a link to it. Callers that choose between ways of reaching someone (a messenger
// application, else something built in) ask first and open only what has a taker. Main thread.
class Workspace
{
public:
    virtual ~Workspace() = default;

    // The desktop entry id (e.g. "whatsapp.desktop") of the application the desktop would open `url`
    // with, or none when no installed application takes links of its scheme.
    virtual std::optional<QString> applicationForUrl(const QUrl &url) const = 0;
    // Hands `url` to the desktop; false when the desktop refused it at once. A true result does not
    // mean the application started.
    virtual bool openUrl(const QUrl &url) = 0;

    // The process's workspace: the desktop's own (DesktopWorkspace) unless a test installed another.
    static Workspace &current();
    // Replaces the process's workspace; null restores the desktop's.
    static void install(std::shared_ptr<Workspace> workspace);
};
