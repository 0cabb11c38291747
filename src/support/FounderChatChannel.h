#pragma once

#include <QString>

// Which way a hand-off to the team took: a WhatsApp chat, a Telegram chat, or the in-app support
// messenger when neither messenger application takes the link.
enum class FounderChatChannel { WhatsApp, Telegram, Intercom };

// The channel as analytics names it: "whatsapp", "telegram" or "intercom".
QString founderChatChannelWord(FounderChatChannel channel);
