#pragma once

#include <QObject>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

// A periodic redraw: while running, `elapsed` (seconds on the monotonic clock since the process
// started) is refreshed every `interval` milliseconds, and views bind what they draw (a blinking dot,
// a spinner frame, an elapsed-time label) to it. Every clock reads the same time line, so two views
// that blink at the same rate blink together.
class PeriodicClock : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(int interval READ interval WRITE setInterval NOTIFY intervalChanged)
    Q_PROPERTY(bool running READ isRunning WRITE setRunning NOTIFY runningChanged)
    Q_PROPERTY(double elapsed READ elapsed NOTIFY elapsedChanged)

public:
    explicit PeriodicClock(QObject *parent = nullptr);

    int interval() const { return m_timer.interval(); }
    void setInterval(int milliseconds);
    bool isRunning() const { return m_timer.isActive(); }
    void setRunning(bool running);
    double elapsed() const { return m_elapsed; }

    static double monotonicSeconds();

signals:
    void intervalChanged();
    void runningChanged();
    void elapsedChanged();

private:
    void tick();

    QTimer m_timer;
    double m_elapsed = 0;
};
