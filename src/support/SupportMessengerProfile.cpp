#include "support/SupportMessengerProfile.h"

#include "chat/HtmlCardSandbox.h"
#include "core/AppPaths.h"

#include <QCoreApplication>
#include <QUuid>
#include <QVariant>

SupportMessengerProfile &SupportMessengerProfile::shared()
{
    // A child of the application: the profile goes after the windows that use it.
    static auto *instance = new SupportMessengerProfile(HtmlCardSandbox::shared().isAvailable(),
                                                        QCoreApplication::instance());
    return *instance;
}

SupportMessengerProfile::SupportMessengerProfile(bool engineAvailable, QObject *parent)
    : QObject(parent)
    , m_available(engineAvailable)
    , m_messagePrefix(QStringLiteral("k9-messenger-%1 ").arg(QUuid::createUuid().toString(QUuid::Id128)))
{
}

void SupportMessengerProfile::adoptMessengerProfile(QObject *profile)
{
    // One profile for the process's life.
    if (m_available && !m_profile && profile)
        m_profile = profile;
}

QString SupportMessengerProfile::messengerStoragePath() const
{
    // In this application's own private folders, not the engine's default below the organisation name.
    const QString storage = AppPaths::dataDirectory() + QStringLiteral("/support-messenger");
    AppPaths::ensurePrivateDirectory(storage);
    return storage;
}

QString SupportMessengerProfile::messengerCachePath() const
{
    const QString cache = AppPaths::cacheDirectory() + QStringLiteral("/support-messenger");
    AppPaths::ensurePrivateDirectory(cache);
    return cache;
}

bool SupportMessengerProfile::guards(const QObject *view) const
{
    return m_profile && view && qvariant_cast<QObject *>(view->property("profile")) == m_profile.data();
}

QString SupportMessengerProfile::handlerScript() const
{
    // The page posts to window.webkit.messageHandlers.<name>.postMessage(body). Each post becomes one
    // console line: the prefix, then {"name", "body"} as JSON. console.log is taken now, so a later
    // script that replaces it does not see the posts.
    return QStringLiteral("(function () {\n"
                          "  var prefix = '%1';\n"
                          "  var log = console.log.bind(console);\n"
                          "  function handler(name) {\n"
                          "    return Object.freeze({ postMessage: function (body) {\n"
                          "      try { log(prefix + JSON.stringify({ name: name, body: body === undefined ? null : body })); }\n"
                          "      catch (e) {}\n"
                          "    } });\n"
                          "  }\n"
                          "  var handlers = Object.freeze({ intercom_unread: handler('intercom_unread'),\n"
                          "                                 intercom_ready: handler('intercom_ready') });\n"
                          "  try {\n"
                          "    Object.defineProperty(window, 'webkit', { value: Object.freeze({ messageHandlers: handlers }),\n"
                          "                                              writable: false, configurable: false });\n"
                          "  } catch (e) {}\n"
                          "})();")
        .arg(m_messagePrefix);
}
