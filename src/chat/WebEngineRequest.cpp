/*
 * Reads and answers requests by property and method name through Qt's meta-object system. A null
 * request reads as an empty URL or false, and answering it does nothing.
 */
#include "chat/WebEngineRequest.h"

#include <QMetaEnum>
#include <QMetaObject>
#include <QMetaProperty>
#include <QObject>
#include <QVariant>

QUrl WebEngineRequest::url(const QObject *navigation)
{
    return navigation ? navigation->property("url").toUrl() : QUrl();
}

bool WebEngineRequest::isMainFrame(const QObject *navigation)
{
    return navigation && navigation->property("isMainFrame").toBool();
}

bool WebEngineRequest::isLinkClick(const QObject *navigation)
{
    if (!navigation)
        return false;
    // Compared by the enumerator's name, which the engine's API keeps, rather than by its number.
    const QMetaObject *meta = navigation->metaObject();
    const int index = meta->indexOfProperty("navigationType");
    if (index < 0)
        return false;
    const QMetaProperty type = meta->property(index);
    // valueToKey() gives null for a number that matches no enumerator, so the key is checked
    // before it is compared.
    const char *key = type.enumerator().valueToKey(type.read(navigation).toInt());
    return key && qstrcmp(key, "LinkClickedNavigation") == 0;
}

void WebEngineRequest::answer(QObject *navigation, bool accept)
{
    // A direct connection runs the method before invokeMethod() returns, so the request is
    // answered by the time the caller continues.
    if (navigation)
        QMetaObject::invokeMethod(navigation, accept ? "accept" : "reject", Qt::DirectConnection);
}

QUrl WebEngineRequest::requestedUrl(const QObject *newWindow)
{
    return newWindow ? newWindow->property("requestedUrl").toUrl() : QUrl();
}

bool WebEngineRequest::isUserInitiated(const QObject *newWindow)
{
    return newWindow && newWindow->property("userInitiated").toBool();
}
