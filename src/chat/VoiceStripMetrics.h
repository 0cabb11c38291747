/*
 * Carries the strip's sizes to QML as one plain value, with each field readable as a property. The
 * sizes have no change signals of their own: a mode switch replaces the whole value, which
 * VoicePlaybackStripState announces through compactChanged.
 */
#pragma once

#include <QMetaType>
#include <QObject>
#include <QtQml/qqmlregistration.h>

// The sizes of a voice-message strip, in points, for its two modes: compact (inside a message
// bubble) and regular.
struct VoiceStripMetrics {
    // Gives a plain struct properties without making it a QObject, so it can be copied freely and
    // has no parent. The macro ends in a private section, which is why `public:` is needed before
    // the fields.
    Q_GADGET
    QML_VALUE_TYPE(voiceStripMetrics)
    Q_PROPERTY(double maximumWidth MEMBER maximumWidth CONSTANT)
    Q_PROPERTY(double spacing MEMBER spacing CONSTANT)
    Q_PROPERTY(double horizontalPadding MEMBER horizontalPadding CONSTANT)
    Q_PROPERTY(double verticalPadding MEMBER verticalPadding CONSTANT)
    Q_PROPERTY(double cornerRadius MEMBER cornerRadius CONSTANT)
    Q_PROPERTY(double chipWidth MEMBER chipWidth CONSTANT)
    Q_PROPERTY(double chipVerticalPadding MEMBER chipVerticalPadding CONSTANT)
    Q_PROPERTY(double chipBackgroundOpacity MEMBER chipBackgroundOpacity CONSTANT)
    Q_PROPERTY(double playButtonDiameter MEMBER playButtonDiameter CONSTANT)
    Q_PROPERTY(double playGlyphSize MEMBER playGlyphSize CONSTANT)
    Q_PROPERTY(double waveformHeight MEMBER waveformHeight CONSTANT)
    Q_PROPERTY(double waveformTrailingPadding MEMBER waveformTrailingPadding CONSTANT)
    Q_PROPERTY(double barMinimumHeight MEMBER barMinimumHeight CONSTANT)
    Q_PROPERTY(double barMaximumHeight MEMBER barMaximumHeight CONSTANT)
    Q_PROPERTY(double knobDiameter MEMBER knobDiameter CONSTANT)

public:
    // The zero defaults keep a default-constructed value well defined, but it describes no usable
    // strip; compact() and regular() give the filled ones.
    double maximumWidth = 0;
    double spacing = 0; // between the chip, the button, the waveform and the time
    double horizontalPadding = 0;
    double verticalPadding = 0;
    double cornerRadius = 0;
    double chipWidth = 0;
    double chipVerticalPadding = 0;
    double chipBackgroundOpacity = 0; // of white
    double playButtonDiameter = 0;
    double playGlyphSize = 0;
    double waveformHeight = 0;
    double waveformTrailingPadding = 0;
    double barMinimumHeight = 0;
    double barMaximumHeight = 0;
    double knobDiameter = 0;

    // Each call builds a fresh value, so changing the result does not affect later calls.
    static VoiceStripMetrics compact();
    static VoiceStripMetrics regular();

    // Compares field by field with exact doubles, and takes in a newly added field by itself.
    bool operator==(const VoiceStripMetrics &) const = default;
};

// Lets the struct travel in a QVariant. It has to stand outside any namespace and after the
// complete type.
Q_DECLARE_METATYPE(VoiceStripMetrics)
