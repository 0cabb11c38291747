#include "onboarding/OnboardingDelay.h"

TaskHandle OnboardingDelay::start(const char *site, const OnboardingClock &clock, OnboardingClock::duration delay,
                                  CancelToken token, std::function<void()> then)
{
    return TaskHandle::start(site, [sleep = clock.sleep, delay, token, then](CancelToken) -> QCoro::Task<> {
        const bool elapsed = co_await sleep(delay, token);
        // A sleep that ended just before the cancellation still resumes here afterwards.
        if (elapsed && !token.isCancelled())
            then();
    });
}
