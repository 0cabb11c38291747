/*
 * Builds the policy verdicts that carry a payload and renders any verdict as one line of text.
 */
#include "updates/VersionPolicyAction.h"

namespace {

// The quotes keep a present but empty text, shown as "", apart from an absent one, shown as nil.
QString quotedOrNil(const std::optional<QString> &text)
{
    return text ? QLatin1Char('"') + *text + QLatin1Char('"') : QStringLiteral("nil");
}

} // namespace

VersionPolicyAction VersionPolicyAction::recommendUpgrade(std::optional<QString> recommended,
                                                          std::optional<QString> message)
{
    // The values fill the fields in declaration order, so reordering the struct's fields would
    // misplace them; nullopt stands at minVersion.
    return {Kind::RecommendUpgrade, std::nullopt, std::move(recommended), std::move(message)};
}

VersionPolicyAction VersionPolicyAction::forceUpgrade(std::optional<QString> minVersion,
                                                      std::optional<QString> recommended,
                                                      std::optional<QString> message)
{
    return {Kind::ForceUpgrade, std::move(minVersion), std::move(recommended), std::move(message)};
}

QString VersionPolicyAction::rendering() const
{
    switch (kind) {
    case Kind::Ok:
        return QStringLiteral("ok");
    case Kind::RecommendUpgrade:
        // One arg() call with all texts replaces the markers in a single pass, so a "%2" inside a
        // server's text stays as it is.
        return QStringLiteral("recommendUpgrade(recommended: %1, message: %2)")
            .arg(quotedOrNil(recommended), quotedOrNil(message));
    case Kind::ForceUpgrade:
        return QStringLiteral("forceUpgrade(minVersion: %1, recommended: %2, message: %3)")
            .arg(quotedOrNil(minVersion), quotedOrNil(recommended), quotedOrNil(message));
    }
    Q_UNREACHABLE();
    return {};
}
