/*
 * Maps a channel to its analytics word; Intercom's word is also the answer for a value outside the
 * enum.
 */
#include "support/FounderChatChannel.h"

QString founderChatChannelWord(FounderChatChannel channel)
{
    switch (channel) {
    case FounderChatChannel::WhatsApp:
        return QStringLiteral("whatsapp");
    case FounderChatChannel::Telegram:
        return QStringLiteral("telegram");
    case FounderChatChannel::Intercom:
        break;
    }
    return QStringLiteral("intercom");
}
