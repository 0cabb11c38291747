/*
 * Navigations and new windows share one check that spends the press stored by notePress, so they
 * compete for the same single opening.
 */
#include "chat/HtmlCardNavigationPolicy.h"

#include "chat/ExternalLinks.h"


#include <utility>

HtmlCardNavigationPolicy::HtmlCardNavigationPolicy(Clock clock)
    : m_clock(std::move(clock))
{ }

void HtmlCardNavigationPolicy::notePress()
{
    m_pressedAt = m_clock();
}

HtmlCardNavigationPolicy::Decision HtmlCardNavigationPolicy::decideNavigation(const QUrl &url, bool linkActivated)
{
    // The first call passes whatever its address or cause, and spends no press.
    if (!m_didLoadInitial) {
        m_didLoadInitial = true;
        return Decision::Allow;
    }
    return linkActivated ? openIfPressed(url) : Decision::Cancel;
}

HtmlCardNavigationPolicy::Decision HtmlCardNavigationPolicy::decideNewWindow(const QUrl &url, bool userInitiated)
{
    return userInitiated ? openIfPressed(url) : Decision::Cancel;
}

HtmlCardNavigationPolicy::Decision HtmlCardNavigationPolicy::openIfPressed(const QUrl &url)
{
    // A refused address leaves the press unspent for a later clickable one.
    if (!ExternalLinks::isClickable(url) || !m_pressedAt)
        return Decision::Cancel;
    const qint64 since = m_clock() - *m_pressedAt;
    // The limit is inclusive: pressed at 5000, a link opens at 6000 but not at 6001.
    if (since < 0 || since > pressWindowMs)
        return Decision::Cancel;
    // One press opens one link, however many the page then asks for.
    m_pressedAt.reset();
    return Decision::OpenExternally;
}
