/*
 * Decides by scheme and host alone; no name is resolved, so a host other than "localhost" counts
 * as loopback only when it is written as an IP address.
 */
#include "core/EndpointPolicy.h"

#include <QHostAddress>

bool EndpointPolicy::isLoopbackHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

bool EndpointPolicy::isPrivateEnough(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    if (url.scheme() == QLatin1String("https"))
        return true;
    return url.scheme() == QLatin1String("http") && isLoopbackHost(url.host());
}
