#pragma once

#include "platform/Workspace.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>

// A desktop whose installed link handlers the test chooses (by scheme) and that keeps every link it is
// asked to open instead of opening it. Tests install it with Workspace::install.
class RecordingWorkspace : public Workspace
{
public:
    std::optional<QString> applicationForUrl(const QUrl &url) const override
    {
        asked.append(url);
        if (!handledSchemes.contains(url.scheme()))
            return std::nullopt;
        return url.scheme() + QStringLiteral(".desktop");
    }

    bool openUrl(const QUrl &url) override
    {
        opened.append(url);
        return true;
    }

    QSet<QString> handledSchemes;
    mutable QList<QUrl> asked;
    QList<QUrl> opened;
};
