#pragma once

#include "core/CancelToken.h"
#include "platform/BootClock.h"

#include <QCoro/QCoroTask>

#include <functional>

// Where the onboarding flow reads the time and waits: the continuous clock, which keeps counting while
// the machine sleeps, unless a test drives time by hand. Every wait of the flow goes through `sleep`:
// request deadlines, the gaps between poll attempts and the pause before an answer is posted again.
struct OnboardingClock {
    using time_point = BootClock::time_point;
    using duration = BootClock::duration;

    std::function<time_point()> now = &BootClock::now;
    // True when the whole delay passed; false, at once, when the token is cancelled.
    std::function<QCoro::Task<bool>(duration, CancelToken)> sleep = &BootClock::sleep;
};
