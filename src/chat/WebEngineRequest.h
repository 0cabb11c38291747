#pragma once

#include <QUrl>

class QObject;

// What the application reads of the web engine's navigation and new-window requests. Their types
// live in the engine's library, which only the web views module links (it is loaded at the first
// web view), so they are read through their properties and answered through their invokable
// methods. A missing property reads as empty or false.
class WebEngineRequest
{
public:
    WebEngineRequest() = delete;

    // A navigation request's address.
    static QUrl url(const QObject *navigation);
    static bool isMainFrame(const QObject *navigation);
    // Whether the navigation follows a click on a link.
    static bool isLinkClick(const QObject *navigation);
    // Lets the navigation go ahead, or stops it.
    static void answer(QObject *navigation, bool accept);

    // A new-window request's address, and whether a user's gesture started it.
    static QUrl requestedUrl(const QObject *newWindow);
    static bool isUserInitiated(const QObject *newWindow);
};
