/*
 * Answers each navigation from the address and one piece of state, whether the main frame has
 * already had its first load, so one instance has to serve a single page.
 */
#include "support/SupportMessengerNavigationPolicy.h"

#include "chat/ExternalLinks.h"

bool SupportMessengerNavigationPolicy::isWebAddress(const QUrl &url)
{
    return ExternalLinks::isClickable(url);
}

bool SupportMessengerNavigationPolicy::mayShowInFrame(const QUrl &url)
{
    const QString scheme = url.scheme();
    return isWebAddress(url) || scheme == QLatin1String("about") || scheme == QLatin1String("data")
        || scheme == QLatin1String("blob");
}

SupportMessengerNavigationPolicy::Decision SupportMessengerNavigationPolicy::decideNavigation(const QUrl &url,
                                                                                               bool mainFrame)
{
    // Frames return before the flag is touched, so a frame's navigation never uses up the page's
    // first load.
    if (!mainFrame)
        return mayShowInFrame(url) ? Decision::Allow : Decision::Refuse;
    // The first main-frame address passes unexamined; a second one, even the same, gets
    // OpenExternally or Refuse.
    if (!m_didLoadPage) {
        m_didLoadPage = true;
        return Decision::Allow;
    }
    // Leaving the built page would show a document the window never built; a web address goes to
    // the browser instead.
    return decideNewWindow(url);
}

SupportMessengerNavigationPolicy::Decision SupportMessengerNavigationPolicy::decideNewWindow(const QUrl &url)
{
    return isWebAddress(url) ? Decision::OpenExternally : Decision::Refuse;
}
