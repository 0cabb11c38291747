#pragma once

#include <QDateTime>
#include <QObject>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

// The recording bar's blinking dot: bright (opacity 1) for one half-second of the wall clock and
// dim (0.2) for the next, redrawn every half-second while running. The phase follows the clock's
// own half-seconds, so every dot blinks in step.
class RecordingDot : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(bool running READ isRunning WRITE setRunning NOTIFY runningChanged)
    Q_PROPERTY(double opacity READ opacity NOTIFY opacityChanged)

public:
    static constexpr int redrawIntervalMs = 500;
    static constexpr double brightOpacity = 1.0;
    static constexpr double dimOpacity = 0.2;

    explicit RecordingDot(QObject *parent = nullptr);

    // Bright when the whole half-seconds since 2001-01-01 00:00 UTC at `time` are even.
    static double opacityAt(const QDateTime &time);

    bool isRunning() const { return m_timer.isActive(); }
    // Starting redraws at once, then every half-second.
    void setRunning(bool running);
    double opacity() const { return m_opacity; }

signals:
    void runningChanged();
    void opacityChanged();

private:
    void redraw();

    QTimer m_timer;
    double m_opacity = brightOpacity;
};
