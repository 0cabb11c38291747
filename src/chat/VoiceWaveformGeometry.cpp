/*
 * Works out bar places, the knob's place and touch fractions from plain numbers, keeping no state.
 * barWidth is the base that the row width, centres and left edges build on, so they agree on gaps
 * and on the minimum width.
 */
#include "chat/VoiceWaveformGeometry.h"

#include <algorithm>

namespace {

// NaN counts as 0, like any value at or below it.
double clampedFraction(double value) { return value > 0 ? std::min(value, 1.0) : 0.0; }

} // namespace

VoiceWaveformGeometry::VoiceWaveformGeometry(QObject *parent)
    : QObject(parent)
{
}

double VoiceWaveformGeometry::barWidth(double width, int count)
{
    const double gaps = barSpacing * std::max(0, count - 1);
    // 20 bars in 100 points leave (100 - 38) / 20 = 3.1 each; 50 bars would get 0.04 and are
    // raised to 2. A count of 0 divides by 1.
    return std::max(minimumBarWidth, (width - gaps) / std::max(1, count));
}

double VoiceWaveformGeometry::rowWidth(double width, int count)
{
    if (count <= 0)
        return 0;
    return barWidth(width, count) * count + barSpacing * (count - 1);
}

double VoiceWaveformGeometry::barCentre(double width, int count, int index)
{
    const double bar = barWidth(width, count);
    return bar / 2 + (bar + barSpacing) * index;
}

double VoiceWaveformGeometry::barLeft(double width, int count, int index)
{
    const double bar = barWidth(width, count);
    // Negative for an overflowing row: 50 bars in 100 points make a row of 198, so the first
    // starts at -49.
    return (width - rowWidth(width, count)) / 2 + (bar + barSpacing) * index;
}

bool VoiceWaveformGeometry::isBarActive(double width, int count, int index, double progress)
{
    // With 20 bars in 100 points at progress 0.5, bar 9 (centre 47.45) is active and bar 10
    // (52.55) is not.
    return width * clampedFraction(progress) >= barCentre(width, count, index);
}

double VoiceWaveformGeometry::barHeight(double level, double minimumHeight, double maximumHeight)
{
    // Written so that a NaN level also falls to the minimum.
    return minimumHeight + (level > minimumLevel ? level : minimumLevel) * (maximumHeight - minimumHeight);
}

double VoiceWaveformGeometry::knobOffset(double width, double knobDiameter, double progress)
{
    // A 10-point knob in 100 points runs from 0 to 90, centred on the progress in between.
    return std::min(width - knobDiameter, std::max(0.0, width * progress - knobDiameter / 2));
}

double VoiceWaveformGeometry::fractionAt(double x, double width)
{
    return clampedFraction(width > 1 ? x / width : x);
}
