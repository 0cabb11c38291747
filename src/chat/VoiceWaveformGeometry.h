#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

// Where a waveform's bars go and how the strip maps touches and its knob. Bars are 2 points apart
// and at least 2 points wide, in one row centred in the width they are given; a row wider than that
// overflows equally on both sides (the view clips it). Widths, positions and heights are in points.
class VoiceWaveformGeometry : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    static constexpr double barSpacing = 2;
    static constexpr double minimumBarWidth = 2;
    // Levels below this draw as this.
    static constexpr double minimumLevel = 0.08;

    explicit VoiceWaveformGeometry(QObject *parent = nullptr);

    Q_INVOKABLE static double barWidth(double width, int count);
    // The width of the whole row of `count` bars.
    Q_INVOKABLE static double rowWidth(double width, int count);
    // The centre of bar `index`, from the row's leading edge.
    Q_INVOKABLE static double barCentre(double width, int count, int index);
    // The leading edge of bar `index`, from the view's leading edge.
    Q_INVOKABLE static double barLeft(double width, int count, int index);
    // Whether bar `index` is drawn in the active colour at `progress` (clamped to 0…1).
    Q_INVOKABLE static bool isBarActive(double width, int count, int index, double progress);
    // No upper clamp: a level above 1 draws taller than `maximumHeight`.
    Q_INVOKABLE static double barHeight(double level, double minimumHeight, double maximumHeight);
    // The knob's leading edge in an area `width` wide: it stays inside an area at least as wide
    // as the knob.
    Q_INVOKABLE static double knobOffset(double width, double knobDiameter, double progress);
    // The fraction of the area a touch at `x` (the area's own coordinates) stands for, 0…1. An area
    // 1 point wide or narrower takes the position itself.
    Q_INVOKABLE static double fractionAt(double x, double width);
};
