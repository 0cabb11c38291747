/*
 * Translates pairing phases to their text names and back through one shared table, so the two
 * directions cannot drift apart.
 */
#include "session/DevicePairingState.h"

#include "core/RawValueTable.h"

namespace {

using Phase = DevicePairingState::Phase;

// A new phase needs a row here and a larger count; the 7 now covers every enumerator.
const RawValueTable::Table<Phase, 7> rawValues{{
    {Phase::Idle, "idle"},
    {Phase::Starting, "starting"},
    {Phase::CodeReady, "codeReady"},
    {Phase::Completed, "completed"},
    {Phase::Expired, "expired"},
    {Phase::Cancelled, "cancelled"},
    {Phase::Failed, "failed"},
}};

} // namespace

QString DevicePairingState::rawValue(Phase phase)
{
    return RawValueTable::rawFor(rawValues, phase);
}

std::optional<DevicePairingState::Phase> DevicePairingState::phaseFromRawValue(const QString &rawValue)
{
    return RawValueTable::caseFor(rawValues, rawValue);
}
