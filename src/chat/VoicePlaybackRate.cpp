/*
 * Maps each speed to its factor through one table indexed by the enum's value, so table and enum
 * must keep the same order.
 */
#include "chat/VoicePlaybackRate.h"

#include <QHashFunctions>

#include <array>

namespace {

constexpr std::array<float, 3> rawValues{1.0f, 1.5f, 2.0f};

} // namespace

float rawValue(VoicePlaybackRate rate) { return rawValues[size_t(rate)]; }

std::optional<VoicePlaybackRate> voicePlaybackRateFromRawValue(float raw)
{
    for (size_t i = 0; i < rawValues.size(); ++i) {
        // Exact comparison works because 1, 1.5 and 2 have exact float representations.
        if (rawValues[i] == raw)
            return VoicePlaybackRate(i);
    }
    return std::nullopt;
}

QList<VoicePlaybackRate> allVoicePlaybackRates()
{
    return {VoicePlaybackRate::one, VoicePlaybackRate::onePointFive, VoicePlaybackRate::two};
}

VoicePlaybackRate nextVoicePlaybackRate(VoicePlaybackRate rate)
{
    // The last speed has index 2, and (2 + 1) % 3 gives 0, the first.
    return VoicePlaybackRate((size_t(rate) + 1) % rawValues.size());
}

QString speedText(VoicePlaybackRate rate)
{
    switch (rate) {
    case VoicePlaybackRate::one: return QStringLiteral("1x");
    case VoicePlaybackRate::onePointFive: return QStringLiteral("1.5x");
    case VoicePlaybackRate::two: return QStringLiteral("2x");
    }
    // Reached only by a value outside the enum.
    return {};
}

size_t qHash(VoicePlaybackRate rate, size_t seed) { return qHash(rawValue(rate), seed); }
