#pragma once

#include <QObject>

// Tells when the user's screen locks and unlocks. The desktop announces it; every announcement is
// passed on, so an observer that cares about changes keeps its own state (two desktops' services
// may both announce the same lock).
class ScreenLockMonitor : public QObject
{
    Q_OBJECT

public:
    // The monitor of the desktop session this process runs in (D-Bus), created on first use on the
    // main thread and kept for the life of the process.
    static ScreenLockMonitor &system();

    using QObject::QObject;

signals:
    void screenLocked();
    void screenUnlocked();
};
