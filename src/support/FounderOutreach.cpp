#include "support/FounderOutreach.h"

#include "core/AppLog.h"
#include "platform/AppConfiguration.h"
#include "platform/Workspace.h"

namespace {

// The characters a query value keeps as they are: the unreserved ones and the sub-delimiters that
// mean nothing inside a value. "&", "=", "+" and "#" would change how the query reads, so they are
// encoded with everything else.
const QByteArray keptInQueryValue = QByteArrayLiteral("!$'()*,;:@/?");

QUrl linkWithQuery(const QString &scheme, const QString &host, const QList<QPair<QString, QString>> &items)
{
    QByteArray text = scheme.toUtf8() + "://" + host.toUtf8() + '?';
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (i > 0)
            text += '&';
        text += QUrl::toPercentEncoding(items[i].first, keptInQueryValue) + '='
            + QUrl::toPercentEncoding(items[i].second, keptInQueryValue);
    }
    return QUrl::fromEncoded(text, QUrl::StrictMode);
}

} // namespace

FounderOutreach::Contacts FounderOutreach::Contacts::fromBuild()
{
    return {AppConfiguration::value(AppConfiguration::Key::FounderWhatsAppNumber),
            AppConfiguration::value(AppConfiguration::Key::FounderTelegramHandle)};
}

FounderOutreach::FounderOutreach(std::optional<Contacts> contacts, MessengerOpener openSupportMessenger,
                                 Workspace *workspace)
    : m_workspace(workspace)
    , m_contacts(std::move(contacts))
    , m_openSupportMessenger(std::move(openSupportMessenger))
{
}

QUrl FounderOutreach::whatsAppLink(const QString &number, const QString &message)
{
    return linkWithQuery(QStringLiteral("whatsapp"), QStringLiteral("send"),
                         {{QStringLiteral("phone"), number}, {QStringLiteral("text"), message}});
}

QUrl FounderOutreach::telegramLink(const QString &handle, const QString &message)
{
    return linkWithQuery(QStringLiteral("tg"), QStringLiteral("resolve"),
                         {{QStringLiteral("domain"), handle}, {QStringLiteral("text"), message}});
}

QString FounderOutreach::telegramText(const QString &message)
{
    return message.startsWith(QLatin1Char('@')) ? QLatin1Char(' ') + message : message;
}

FounderChatChannel FounderOutreach::openFounderChat(const std::optional<QString> &contactMessage,
                                                    bool disableWhatsApp, bool disableTelegram, const QString &source)
{
    // Only an empty message falls back to the greeting; one of spaces is the sender's choice.
    const QString message = contactMessage && !contactMessage->isEmpty() ? *contactMessage : defaultGreeting;
    const Contacts contacts = m_contacts ? *m_contacts : Contacts::fromBuild();
    Workspace &workspace = m_workspace ? *m_workspace : Workspace::current();

    // An application the desktop names may still not open (no xdg-open, say): a link the desktop
    // refuses moves the hand-off on, like a messenger that is missing, and the support messenger
    // is the last way. Whether the application really started is never known.
    if (!disableWhatsApp) {
        const QUrl link = whatsAppLink(contacts.whatsAppNumber, message);
        if (link.isValid() && workspace.applicationForUrl(link)) {
            AppLog::info(QStringLiteral("🤝 [founder] WhatsApp installed → opening source=%1").arg(source));
            if (workspace.openUrl(link))
                return FounderChatChannel::WhatsApp;
            AppLog::info(QStringLiteral("🤝 [founder] WhatsApp open failed source=%1").arg(source));
        }
    }
    if (!disableTelegram) {
        const QUrl link = telegramLink(contacts.telegramHandle, telegramText(message));
        if (link.isValid() && workspace.applicationForUrl(link)) {
            AppLog::info(QStringLiteral("🤝 [founder] Telegram installed → opening source=%1").arg(source));
            if (workspace.openUrl(link))
                return FounderChatChannel::Telegram;
            AppLog::info(QStringLiteral("🤝 [founder] Telegram open failed source=%1").arg(source));
        }
    }
    AppLog::info(QStringLiteral("🤝 [founder] no messenger → Intercom fallback source=%1").arg(source));
    if (m_openSupportMessenger)
        m_openSupportMessenger(messengerSourcePrefix + source);
    return FounderChatChannel::Intercom;
}
