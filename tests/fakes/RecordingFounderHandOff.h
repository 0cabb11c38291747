#pragma once

#include "support/FounderChatHandOff.h"

#include <QList>
#include <QString>

// A hand-off to the team that keeps each call and answers with the channel the test chose. Tests install
// it with FounderChatHandOff::install.
class RecordingFounderHandOff : public FounderChatHandOff
{
public:
    struct Call {
        std::optional<QString> contactMessage;
        bool disableWhatsApp = false;
        bool disableTelegram = false;
        QString source;
    };

    FounderChatChannel openFounderChat(const std::optional<QString> &contactMessage, bool disableWhatsApp,
                                       bool disableTelegram, const QString &source) override
    {
        calls.append({contactMessage, disableWhatsApp, disableTelegram, source});
        return channel;
    }

    QList<Call> calls;
    FounderChatChannel channel = FounderChatChannel::Intercom;
};
