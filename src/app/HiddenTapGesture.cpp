/*
 * Counts taps with a step function that keeps no state of its own; tap() feeds it the stored
 * series and the injectable clock.
 */
#include "app/HiddenTapGesture.h"

HiddenTapGesture::Series HiddenTapGesture::registerTap(const Series &series, Clock::time_point now)
{
    // A tap exactly 5 s after the first still counts; a later one restarts at 1.
    if (!series.startedAt || now - *series.startedAt > window)
        return {1, now};
    return {series.count + 1, series.startedAt};
}

HiddenTapGesture::HiddenTapGesture(int threshold, Now now)
    : m_threshold(threshold)
    , m_now(now ? std::move(now) : Now([] { return Clock::now(); }))
{
}

bool HiddenTapGesture::tap()
{
    m_series = registerTap(m_series, m_now());
    if (m_series.count < m_threshold)
        return false;
    m_series = {};
    return true;
}
