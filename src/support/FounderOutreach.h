#pragma once

#include "support/FounderChatHandOff.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class Workspace;

// The hand-off to a chat with the team: WhatsApp when an installed application takes WhatsApp links,
// else Telegram when one takes Telegram links, else the in-app support messenger, which is always
// there. A link the desktop refuses to open counts as a messenger that is missing. Each messenger
// can be skipped per call; the message to prefill goes to the messengers only.
class FounderOutreach : public FounderChatHandOff
{
public:
    static inline const QString defaultGreeting =
        QStringLiteral("Hi! I'm reaching out from the kestrel9 app \u2014 could use a hand.");
    static inline const QString messengerSourcePrefix = QStringLiteral("founder_chat_prompt_");

    using MessengerOpener = std::function<void(const QString &source)>;

    // The team's handles.
    struct Contacts {
        QString whatsAppNumber;
        QString telegramHandle;
        static Contacts fromBuild();
    };

    // Without contacts, the build's (AppConfiguration) are read at each hand-off; without a workspace,
    // the process's current one is asked.
    FounderOutreach(std::optional<Contacts> contacts, MessengerOpener openSupportMessenger,
                    Workspace *workspace = nullptr);

    FounderChatChannel openFounderChat(const std::optional<QString> &contactMessage, bool disableWhatsApp,
                                       bool disableTelegram, const QString &source) override;

    // whatsapp://send?phone=NUMBER&text=MESSAGE and tg://resolve?domain=HANDLE&text=MESSAGE, each value
    // percent-encoded as a query value ("&", "=", "+", "#" and spaces among the encoded).
    static QUrl whatsAppLink(const QString &number, const QString &message);
    static QUrl telegramLink(const QString &handle, const QString &message);
    // Telegram reads a text that begins with "@" as a user name; one space in front keeps it text.
    static QString telegramText(const QString &message);

private:
    Workspace *m_workspace = nullptr;
    std::optional<Contacts> m_contacts;
    MessengerOpener m_openSupportMessenger;
};
