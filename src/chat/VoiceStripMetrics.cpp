/*
 * Supplies the two fixed sets of strip sizes. Each function starts from a value whose fields are
 * all 0 and fills them one by one, so a field added to the struct must be set in both functions or
 * it stays 0 in that mode.
 */
#include "chat/VoiceStripMetrics.h"

VoiceStripMetrics VoiceStripMetrics::compact()
{
    VoiceStripMetrics metrics;
    metrics.maximumWidth = 272;
    metrics.spacing = 8;
    metrics.horizontalPadding = 8;
    metrics.verticalPadding = 6;
    metrics.cornerRadius = 18;
    metrics.chipWidth = 42;
    metrics.chipVerticalPadding = 4;
    metrics.chipBackgroundOpacity = 0.08;
    metrics.playButtonDiameter = 28;
    metrics.playGlyphSize = 12;
    metrics.waveformHeight = 28;
    metrics.waveformTrailingPadding = 6;
    // Put through VoiceWaveformGeometry::barHeight, these limits give 22 for level 1 and 6 + 0.08
    // * 16 = 7.28 for the quietest bar.
    metrics.barMinimumHeight = 6;
    metrics.barMaximumHeight = 22;
    metrics.knobDiameter = 10;
    return metrics;
}

VoiceStripMetrics VoiceStripMetrics::regular()
{
    VoiceStripMetrics metrics;
    metrics.maximumWidth = 348;
    metrics.spacing = 10;
    metrics.horizontalPadding = 10;
    metrics.verticalPadding = 10;
    metrics.cornerRadius = 20;
    metrics.chipWidth = 50;
    metrics.chipVerticalPadding = 6;
    metrics.chipBackgroundOpacity = 0.12;
    metrics.playButtonDiameter = 32;
    metrics.playGlyphSize = 14;
    metrics.waveformHeight = 34;
    metrics.waveformTrailingPadding = 8;
    metrics.barMinimumHeight = 8;
    metrics.barMaximumHeight = 28;
    metrics.knobDiameter = 12;
    return metrics;
}
