/*
 * Turns launch actions into their stored text and back through one shared table, so writing and
 * reading use the same spelling.
 */
#include "chat/LaunchAction.h"

#include "core/RawValueTable.h"

namespace {

// Changing a spelling here leaves an action already stored under the old one unrecognised.
constexpr RawValueTable::Table<LaunchAction, 2> rawValues{{
    {LaunchAction::StartVoiceRecording, "startVoiceRecording"},
    {LaunchAction::OpenComposer, "openComposer"},
}};

} // namespace

QString LaunchActions::rawValue(LaunchAction action)
{
    return RawValueTable::rawFor(rawValues, action);
}

std::optional<LaunchAction> LaunchActions::fromRawValue(const QString &raw)
{
    return RawValueTable::caseFor(rawValues, raw);
}
