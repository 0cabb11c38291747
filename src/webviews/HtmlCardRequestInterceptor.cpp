#include "webviews/HtmlCardRequestInterceptor.h"

#include "chat/HtmlCardDocumentScheme.h"
#include "webviews/WebViewsLog.h"

HtmlCardRequestInterceptor::HtmlCardRequestInterceptor(QObject *parent)
    : QWebEngineUrlRequestInterceptor(parent)
{ }

bool HtmlCardRequestInterceptor::isAllowed(const QUrl &url, QWebEngineUrlRequestInfo::ResourceType type)
{
    const QString scheme = url.scheme();
    if (scheme == QLatin1String("data") || scheme == QLatin1String("blob") || scheme == QLatin1String("about"))
        return true;
    // A large card's document is served under an address only its own view knows, and only as a
    // page: a card cannot pull another card's document into a frame or a script.
    return scheme == QLatin1String(HtmlCardDocumentScheme::name)
        && type == QWebEngineUrlRequestInfo::ResourceTypeMainFrame;
}

void HtmlCardRequestInterceptor::interceptRequest(QWebEngineUrlRequestInfo &info)
{
    if (isAllowed(info.requestUrl(), info.resourceType()))
        return;
    info.block(true);
    // The address itself stays out of the log: agent pages can put anything into it.
    qCDebug(lcWebViews, "%s",
            qUtf8Printable(QStringLiteral("🃏 html card blocked a request scheme=%1 type=%2")
                               .arg(info.requestUrl().scheme())
                               .arg(int(info.resourceType()))));
}
