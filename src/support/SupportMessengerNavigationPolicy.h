#pragma once

#include <QUrl>

// Where the support messenger's page may go. The page runs the vendor's script and shows the
// conversation, so it is not trusted with the desktop: the built page is the window's only document,
// the vendor's frames may load web addresses inside it, and a link leaves for the default browser
// only when it is an http or https address. Anything else (this application's own kestrel9: links,
// file:, other schemes) is refused and never handed to the desktop.
class SupportMessengerNavigationPolicy
{
public:
    enum class Decision { Allow, OpenExternally, Refuse };

    // A navigation of the page (mainFrame) or of one of its frames. The first main-frame navigation is
    // the built page itself.
    Decision decideNavigation(const QUrl &url, bool mainFrame);
    // A request for a new window (a link with a target, window.open): never a window of its own.
    static Decision decideNewWindow(const QUrl &url);

    // http or https with a host.
    static bool isWebAddress(const QUrl &url);
    // What a frame inside the page may show: web addresses and the engine's own local documents.
    static bool mayShowInFrame(const QUrl &url);

private:
    bool m_didLoadPage = false;
};
