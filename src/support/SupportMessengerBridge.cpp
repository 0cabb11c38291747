/*
 * Connects the support messenger's web page to the application. load() puts the page into a view
 * once; the page then reports back through console messages that start with the profile's prefix,
 * which update the unread count and the ready flag. Navigation and new-window requests go to the
 * navigation policy, and follow() carries out its decision by opening the link outside, logging it
 * or doing nothing.
 */
#include "support/SupportMessengerBridge.h"

#include "chat/WebEngineRequest.h"
#include "core/AppLog.h"
#include "platform/Workspace.h"
#include "support/SupportMessengerPage.h"
#include "support/SupportMessengerProfile.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>

#include <cmath>
#include <limits>

// The profile is used by reference and not owned, so it must outlive the bridge.
SupportMessengerBridge::SupportMessengerBridge(const QString &source, const SupportMessengerSettings &settings,
                                               SupportMessengerProfile &profile, QObject *parent)
    : QObject(parent)
    , m_source(source)
    , m_settings(settings)
    , m_profile(profile)
{
}

bool SupportMessengerBridge::engineAvailable() const
{
    return m_profile.isAvailable();
}

QObject *SupportMessengerBridge::profileOwner() const
{
    return &m_profile;
}

void SupportMessengerBridge::load(QObject *webView)
{
    if (m_loadStarted || !webView)
        return;
    // Set before the profile check, so a view that is turned away also uses up the one load; later
    // calls return at once. A null view does not count.
    m_loadStarted = true;
    if (!m_profile.guards(webView)) {
        AppLog::info(QStringLiteral("💬 [intercom] page not loaded: its view is not on the messenger profile"));
        return;
    }
    // Called by name because the view arrives as a plain QObject. The base URL is what relative
    // addresses in the page resolve against.
    QMetaObject::invokeMethod(webView, "loadHtml", Q_ARG(QString, SupportMessengerPage::html(m_source, m_settings)),
                              Q_ARG(QUrl, m_settings.pageBaseURL));
}

void SupportMessengerBridge::handleConsoleMessage(const QString &message)
{
    const QString prefix = m_profile.messagePrefix();
    // Ordinary console output of the page lacks the prefix and is dropped here.
    if (!message.startsWith(prefix))
        return;
    // Text that does not parse gives an empty document, whose object has no "name", so the check
    // below drops it without a separate error path.
    const QJsonDocument posted = QJsonDocument::fromJson(QStringView(message).mid(prefix.size()).toUtf8());
    const QJsonValue name = posted.object().value(QStringLiteral("name"));
    if (posted.isObject() && name.isString())
        handleScriptMessage(name.toString(), posted.object().value(QStringLiteral("body")));
}

void SupportMessengerBridge::handleScriptMessage(const QString &name, const QJsonValue &body)
{
    if (name == QLatin1String("intercom_unread")) {
        // Only a whole number is a count: text, fractions and anything else leave it as it is.
        const double value = body.toDouble(std::numeric_limits<double>::quiet_NaN());
        // The range is tested before the cast, since converting a double that int cannot hold is
        // undefined. So 3.0 becomes 3, while 2.5 and 3000000000 leave the count unchanged.
        if (!body.isDouble() || !std::isfinite(value) || std::trunc(value) != value
            || value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
            return;
        if (int(value) != m_unreadCount) {
            m_unreadCount = int(value);
            emit unreadCountChanged();
        }
    } else if (name == QLatin1String("intercom_ready")) {
        // The flag only goes from false to true here, so a repeated ready message emits nothing.
        if (!m_isReady) {
            m_isReady = true;
            emit isReadyChanged();
        }
    }
}

void SupportMessengerBridge::decideNavigation(QObject *request)
{
    if (!request)
        return;
    const QUrl url = WebEngineRequest::url(request);
    const SupportMessengerNavigationPolicy::Decision decision =
        m_navigation.decideNavigation(url, WebEngineRequest::isMainFrame(request));
    // Only a refusal is answered; an allowed request is left untouched. A link that opens
    // externally is refused here too, so the messenger stays on its page while follow() hands the
    // address to the desktop.
    if (decision != SupportMessengerNavigationPolicy::Decision::Allow)
        WebEngineRequest::answer(request, false);
    follow(decision, url);
}

void SupportMessengerBridge::decideNewWindow(QObject *request)
{
    // Never opened here: a request nobody takes leaves the messenger where it is.
    if (request) {
        const QUrl url = WebEngineRequest::requestedUrl(request);
        follow(SupportMessengerNavigationPolicy::decideNewWindow(url), url);
    }
}

void SupportMessengerBridge::follow(SupportMessengerNavigationPolicy::Decision decision, const QUrl &url)
{
    switch (decision) {
    case SupportMessengerNavigationPolicy::Decision::Allow:
        return;
    case SupportMessengerNavigationPolicy::Decision::OpenExternally:
        Workspace::current().openUrl(url);
        return;
    case SupportMessengerNavigationPolicy::Decision::Refuse:
        break;
    }
    // Only the scheme is logged, which keeps the rest of the address out of the log.
    AppLog::info(QStringLiteral("💬 [intercom] link not opened scheme=%1")
                     .arg(url.scheme().isEmpty() ? QStringLiteral("none") : url.scheme()));
}
