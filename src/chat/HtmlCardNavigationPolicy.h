#pragma once

#include "core/MonotonicClock.h"

#include <QUrl>

#include <functional>
#include <optional>

// What a card's web view may do when it is asked to navigate: its own document loads once, and
// after that nothing navigates in the card. A link leaves for the default browser only when a person
// has just pressed the mouse inside the card: a page script can click links and set the location
// itself, and the engine reports those as link clicks too, so only a real press gives one opening.
class HtmlCardNavigationPolicy
{
public:
    enum class Decision { Allow, OpenExternally, Cancel };

    // How long after a press a link may still open, and the clock (milliseconds) it is measured on.
    static constexpr qint64 pressWindowMs = 1000;
    using Clock = std::function<qint64()>;

    explicit HtmlCardNavigationPolicy(Clock clock = monotonicMilliseconds);

    // A mouse press inside the card, seen by the view before the page.
    void notePress();

    // A navigation of the card's page. The first one is the card's own document.
    Decision decideNavigation(const QUrl &url, bool linkActivated);
    // A request for a new window (a link with a target, window.open); a window never opens.
    Decision decideNewWindow(const QUrl &url, bool userInitiated);

    bool didLoadInitial() const { return m_didLoadInitial; }

private:
    Decision openIfPressed(const QUrl &url);

    Clock m_clock;
    bool m_didLoadInitial = false;
    std::optional<qint64> m_pressedAt;
};
