/*
 * Screens each request by scheme against a fixed list and blocks what is not on it; a request that
 * passes is left untouched.
 */
#include "support/SupportMessengerRequestInterceptor.h"

#include <QSet>
#include <QString>

SupportMessengerRequestInterceptor::SupportMessengerRequestInterceptor(QObject *parent)
    : QWebEngineUrlRequestInterceptor(parent)
{
}

bool SupportMessengerRequestInterceptor::isAllowed(const QUrl &url)
{
    static const QSet<QString> allowed{QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("ws"),
                                       QStringLiteral("wss"),  QStringLiteral("data"),  QStringLiteral("blob"),
                                       QStringLiteral("about")};
    // QUrl keeps schemes in lower case, so "HTTPS:" matches too; a relative address has an empty
    // scheme and is refused.
    return url.isValid() && allowed.contains(url.scheme());
}

void SupportMessengerRequestInterceptor::interceptRequest(QWebEngineUrlRequestInfo &info)
{
    if (!isAllowed(info.requestUrl()))
        info.block(true);
}
