#include "support/FounderChatHandOff.h"

#include "core/AppLog.h"

namespace {

// No messenger application is looked for yet: every hand-off is the support-messenger fallback.
class FallbackHandOff : public FounderChatHandOff
{
public:
    FounderChatChannel openFounderChat(const std::optional<QString> &, bool, bool, const QString &source) override
    {
        AppLog::info(QStringLiteral("🤝 [founder] no messenger → Intercom fallback source=%1").arg(source));
        return FounderChatChannel::Intercom;
    }
};

std::shared_ptr<FounderChatHandOff> &installed()
{
    static std::shared_ptr<FounderChatHandOff> handOff = std::make_shared<FallbackHandOff>();
    return handOff;
}

} // namespace

FounderChatHandOff &FounderChatHandOff::current()
{
    return *installed();
}

void FounderChatHandOff::install(std::shared_ptr<FounderChatHandOff> handOff)
{
    installed() = handOff ? std::move(handOff) : std::make_shared<FallbackHandOff>();
}
