#pragma once

#include "support/FounderChatChannel.h"

#include <QString>

#include <memory>
#include <optional>

// Hands the user to a chat with the team and says which way it took. The views that offer such a
// chat reach it only through this interface, so tests put a recording one in its place.
class FounderChatHandOff
{
public:
    virtual ~FounderChatHandOff() = default;

    // Main thread; never fails. An absent or empty message means the default greeting.
    virtual FounderChatChannel openFounderChat(const std::optional<QString> &contactMessage, bool disableWhatsApp,
                                               bool disableTelegram, const QString &source) = 0;

    // The process's hand-off: FounderOutreach over the desktop and the support messenger window,
    // unless another was installed.
    static FounderChatHandOff &current();
    // Replaces the process's hand-off; null restores the process's own.
    static void install(std::shared_ptr<FounderChatHandOff> handOff);
};
