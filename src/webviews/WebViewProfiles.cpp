#include "webviews/WebViewProfiles.h"

#include "chat/HtmlCardDocumentScheme.h"
#include "chat/HtmlCardProfileSource.h"
#include "support/SupportMessengerProfileSource.h"
#include "webviews/HtmlCardDocumentSchemeHandler.h"
#include "webviews/HtmlCardRequestInterceptor.h"
#include "webviews/SupportMessengerRequestInterceptor.h"
#include "webviews/WebEngineUserScripts.h"
#include "webviews/WebViewsLog.h"

#include <QQuickWebEngineProfile>
#include <QWebEngineScript>

WebViewProfiles::WebViewProfiles(QObject *parent)
    : QObject(parent)
{ }

QQuickWebEngineProfile *WebViewProfiles::card(QObject *sandbox)
{
    auto *source = qobject_cast<HtmlCardProfileSource *>(sandbox);
    if (!source || !source->mayMakeCardProfile())
        return nullptr;
    if (QObject *made = source->cardProfile())
        return qobject_cast<QQuickWebEngineProfile *>(made);

    auto *profile = new QQuickWebEngineProfile(sandbox);
    // No storage name: an off-the-record profile keeps cookies, caches and storage in memory only.
    profile->setOffTheRecord(true);
    profile->setHttpCacheType(QQuickWebEngineProfile::MemoryHttpCache);
    profile->setPersistentCookiesPolicy(QQuickWebEngineProfile::NoPersistentCookies);
    // Installed before the profile exists for any view: no card loads without the block.
    profile->setUrlRequestInterceptor(new HtmlCardRequestInterceptor(profile));
    profile->installUrlSchemeHandler(HtmlCardDocumentScheme::name, new HtmlCardDocumentSchemeHandler(*source, profile));

    // The card's own document has the guard as its first script; every frame's document gets it
    // from here as well, in the page's world, as soon as the engine runs scripts in it.
    QWebEngineScript guard;
    guard.setName(QStringLiteral("k9-card-guard"));
    guard.setSourceCode(source->cardGuardScript());
    guard.setInjectionPoint(QWebEngineScript::DocumentCreation);
    guard.setWorldId(QWebEngineScript::MainWorld);
    guard.setRunsOnSubFrames(true);
    if (!WebEngineUserScripts::insert(profile, guard))
        qCInfo(lcWebViews, "🃏 html card frame guard could not be installed; frames keep only the card's own");

    QWebEngineScript measurement;
    measurement.setName(QStringLiteral("k9-card-measurement"));
    measurement.setSourceCode(source->cardMeasurementScript());
    // After the document is parsed, in a world of its own: the page can neither see the token
    // nor change the script's functions.
    measurement.setInjectionPoint(QWebEngineScript::DocumentReady);
    measurement.setWorldId(QWebEngineScript::ApplicationWorld);
    measurement.setRunsOnSubFrames(false);
    if (!WebEngineUserScripts::insert(profile, measurement))
        qCInfo(lcWebViews, "🃏 html card measurement script could not be installed; cards keep their height");

    source->adoptCardProfile(profile);
    return profile;
}

QQuickWebEngineProfile *WebViewProfiles::messenger(QObject *owner)
{
    auto *source = qobject_cast<SupportMessengerProfileSource *>(owner);
    if (!source || !source->mayMakeMessengerProfile())
        return nullptr;
    if (QObject *made = source->messengerProfile())
        return qobject_cast<QQuickWebEngineProfile *>(made);

    auto *profile = new QQuickWebEngineProfile(owner);
    // A named profile keeps its storage on disk, in a folder of its own under the application's data.
    profile->setStorageName(source->messengerStorageName());
    profile->setOffTheRecord(false);
    profile->setPersistentStoragePath(source->messengerStoragePath());
    profile->setCachePath(source->messengerCachePath());
    // In place before any view uses the profile: no request of the page passes unchecked.
    profile->setUrlRequestInterceptor(new SupportMessengerRequestInterceptor(profile));

    QWebEngineScript handlers;
    handlers.setName(QStringLiteral("k9-messenger-handlers"));
    handlers.setSourceCode(source->messengerHandlerScript());
    // Before the page's own script, in its world: the page calls these functions itself.
    handlers.setInjectionPoint(QWebEngineScript::DocumentCreation);
    handlers.setWorldId(QWebEngineScript::MainWorld);
    handlers.setRunsOnSubFrames(false);
    if (!WebEngineUserScripts::insert(profile, handlers))
        qCInfo(lcWebViews, "💬 [intercom] message handlers could not be installed; unread count stays 0");

    source->adoptMessengerProfile(profile);
    return profile;
}
