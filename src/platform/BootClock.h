#pragma once

#include "core/CancelToken.h"

#include <QCoro/QCoroTask>

#include <chrono>

// A monotonic clock that keeps counting while the machine is suspended (CLOCK_BOOTTIME), and a
// sleep on it. Qt's timers run on CLOCK_MONOTONIC, which stops during suspend, so a 360 s
// watchdog armed before a night's sleep would still be waiting in the morning; delayed work of
// the session waits here instead.
class BootClock
{
public:
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<BootClock>;
    static constexpr bool is_steady = true;

    static time_point now() noexcept;

    // Suspends the calling coroutine for `delay` on this clock, without tolerance. True when the
    // whole delay passed; false, at once, when `token` is cancelled before or during the wait.
    // Needs the calling thread's event loop.
    static QCoro::Task<bool> sleep(duration delay, CancelToken token = CancelToken());

    BootClock() = delete;
};
