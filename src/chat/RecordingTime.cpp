#include "chat/RecordingTime.h"

#include <algorithm>
#include <cmath>

QString formatRecordingTime(double seconds)
{
    // Callers pass finite values; anything else, or a time beyond any recording, is held to a
    // range the integer arithmetic can take.
    const double t = std::isfinite(seconds) ? std::clamp(seconds, 0.0, 1e12) : 0.0;
    const auto whole = static_cast<long long>(std::floor(t));
    const auto hundredths = static_cast<long long>(std::floor(std::fmod(t * 100.0, 100.0)));
    return QString::asprintf("%lld:%02lld.%02lld", whole / 60, whole % 60, hundredths);
}
