#pragma once

#include "platform/ScreenLockMonitor.h"

// A screen that locks and unlocks when the test says so.
class FakeScreenLockMonitor : public ScreenLockMonitor
{
    Q_OBJECT

public:
    using ScreenLockMonitor::ScreenLockMonitor;

    void lock() { emit screenLocked(); }
    void unlock() { emit screenUnlocked(); }
};
