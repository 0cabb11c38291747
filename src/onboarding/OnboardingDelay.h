#pragma once

#include "core/CancelToken.h"
#include "core/TaskHandle.h"
#include "onboarding/OnboardingClock.h"

#include <functional>

// A deferred step of an onboarding screen: `then` runs on the calling thread once `delay` has
// passed on `clock`, unless `token` was cancelled first. Owners cancel the token when they go, so
// `then` may use them freely.
class OnboardingDelay
{
public:
    OnboardingDelay() = delete;

    // `site` is a fixed label for failures nobody awaits, such as "QRRepeatWindow.clear".
    static TaskHandle start(const char *site, const OnboardingClock &clock, OnboardingClock::duration delay,
                            CancelToken token, std::function<void()> then);
};
