#include "session/DevicePairingState.h"

#include <array>
#include <utility>

namespace {

using Phase = DevicePairingState::Phase;

const std::array<std::pair<Phase, const char *>, 7> rawValues{{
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
    for (const auto &[candidate, text] : rawValues) {
        if (candidate == phase)
            return QString::fromLatin1(text);
    }
    Q_UNREACHABLE();
    return {};
}

std::optional<DevicePairingState::Phase> DevicePairingState::phaseFromRawValue(const QString &rawValue)
{
    for (const auto &[phase, text] : rawValues) {
        if (rawValue == QLatin1String(text))
            return phase;
    }
    return std::nullopt;
}
