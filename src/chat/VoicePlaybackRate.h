#pragma once

#include <QList>
#include <QString>

#include <cstddef>
#include <optional>

// The speeds a voice note plays at, in the order the speed chip steps through them. Each has a
// raw value (its speed factor); equality and hashing follow it.
enum class VoicePlaybackRate { one, onePointFive, two };

float rawValue(VoicePlaybackRate rate);
// The speed whose raw value is exactly 1, 1.5 or 2; none for any other number.
std::optional<VoicePlaybackRate> voicePlaybackRateFromRawValue(float raw);
QList<VoicePlaybackRate> allVoicePlaybackRates();
// The speed after `rate` in the chip's cycle, the last one wrapping to the first.
VoicePlaybackRate nextVoicePlaybackRate(VoicePlaybackRate rate);
// The chip's text: "1x", "1.5x", "2x".
QString speedText(VoicePlaybackRate rate);
size_t qHash(VoicePlaybackRate rate, size_t seed = 0);
