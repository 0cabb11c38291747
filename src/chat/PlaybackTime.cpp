#include "chat/PlaybackTime.h"

#include <algorithm>
#include <cmath>

QString formatPlaybackTime(double seconds)
{
    // Callers pass finite values; anything else, or a length beyond any voice note, is held to a
    // range the integer arithmetic can take.
    const double rounded = std::isfinite(seconds) ? std::clamp(std::round(seconds), 0.0, 1e12) : 0.0;
    const auto whole = static_cast<long long>(rounded);
    return QString::asprintf("%lld:%02lld", whole / 60, whole % 60);
}
