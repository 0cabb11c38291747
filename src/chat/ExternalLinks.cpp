#include "chat/ExternalLinks.h"

#include "platform/Workspace.h"

ExternalLinks::ExternalLinks(QObject *parent)
    : QObject(parent)
{ }

bool ExternalLinks::isClickable(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

bool ExternalLinks::open(const QUrl &url)
{
    // Views only see anchors the markdown conversion let through; checking again keeps a view that
    // passes some other text from opening it.
    if (!isClickable(url))
        return false;
    return Workspace::current().openUrl(url);
}
