#include "support/TelegramCommunity.h"

#include "core/AppLog.h"
#include "platform/AppConfiguration.h"
#include "platform/Workspace.h"

TelegramCommunity::Addresses TelegramCommunity::Addresses::fromBuild()
{
    return {AppConfiguration::value(AppConfiguration::Key::CommunityTelegramHandle),
            AppConfiguration::value(AppConfiguration::Key::CommunityWebAddress)};
}

QUrl TelegramCommunity::appLink(const QString &handle)
{
    if (handle.isEmpty())
        return {};
    return QUrl::fromEncoded("tg://resolve?domain=" + QUrl::toPercentEncoding(handle), QUrl::StrictMode);
}

bool TelegramCommunity::open(Workspace &workspace, const Addresses &addresses)
{
    // A link the desktop refuses moves on to the web address, as a missing application does.
    const QUrl app = appLink(addresses.handle);
    if (app.isValid() && workspace.applicationForUrl(app) && workspace.openUrl(app))
        return true;
    const QUrl web(addresses.webAddress, QUrl::StrictMode);
    if (!web.isValid() || web.scheme() != QStringLiteral("https") || web.host().isEmpty()) {
        // A build left without the channel's addresses: there is nothing to open.
        AppLog::info(QStringLiteral("🤝 [founder] Telegram community address not configured, nothing opened"));
        return false;
    }
    return workspace.openUrl(web);
}
