/*
 * Keeps the process's one hand-off in a function-local static, so it is built on first use. The
 * reference from current() stays usable only while that hand-off is installed or owned elsewhere.
 */
#include "support/FounderChatHandOff.h"

#include "support/FounderOutreach.h"
#include "support/SupportMessengerWindowController.h"

namespace {

std::shared_ptr<FounderChatHandOff> makeDefault()
{
    return std::make_shared<FounderOutreach>(std::nullopt, [](const QString &source) {
        SupportMessengerWindowController::shared().openSupportMessenger(source);
    });
}

std::shared_ptr<FounderChatHandOff> &installed()
{
    static std::shared_ptr<FounderChatHandOff> handOff = makeDefault();
    return handOff;
}

} // namespace

FounderChatHandOff &FounderChatHandOff::current()
{
    return *installed();
}

void FounderChatHandOff::install(std::shared_ptr<FounderChatHandOff> handOff)
{
    // Assigning drops the slot's share in the previous hand-off.
    installed() = handOff ? std::move(handOff) : makeDefault();
}
