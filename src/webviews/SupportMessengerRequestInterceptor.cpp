/*
 * Puts each request of the messenger's page to SupportMessengerRequestRule by its URL alone and
 * blocks what the rule refuses; the rest proceeds untouched.
 */
#include "webviews/SupportMessengerRequestInterceptor.h"

#include "support/SupportMessengerRequestRule.h"

SupportMessengerRequestInterceptor::SupportMessengerRequestInterceptor(QObject *parent)
    : QWebEngineUrlRequestInterceptor(parent)
{
}

void SupportMessengerRequestInterceptor::interceptRequest(QWebEngineUrlRequestInfo &info)
{
    if (!SupportMessengerRequestRule::isAllowed(info.requestUrl()))
        info.block(true);
}
