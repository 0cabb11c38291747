#pragma once

#include <QSet>
#include <QString>
#include <QUrl>

// Which requests the support messenger's profile lets through: the vendor's messenger loads its
// script, API calls, images and sockets from the web, so web addresses (http, https, ws, wss) go
// through, with the engine's in-memory ones (data:, blob:, about:). Local files and every other
// scheme are blocked before anything is read. Defined here so the web views module, which applies
// it, uses this very rule without linking the application.
class SupportMessengerRequestRule
{
public:
    SupportMessengerRequestRule() = delete;

    static bool isAllowed(const QUrl &url)
    {
        static const QSet<QString> allowed{QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("ws"),
                                           QStringLiteral("wss"),  QStringLiteral("data"),  QStringLiteral("blob"),
                                           QStringLiteral("about")};
        return url.isValid() && allowed.contains(url.scheme());
    }
};
