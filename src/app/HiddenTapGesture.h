#pragma once

#include <chrono>
#include <functional>
#include <optional>

// A hidden gesture made of quick taps on a text: it fires when `threshold` taps all come within
// `window` of the series' first tap. The window counts from the first tap, not the previous one,
// so steady slow tapping never fires: a tap later than the window opens a new series of its own.
// After firing, the series is empty again and the next tap counts as the first.
class HiddenTapGesture
{
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;

    static constexpr std::chrono::seconds window{5};

    struct Series {
        int count = 0;
        std::optional<Clock::time_point> startedAt;

        bool operator==(const Series &) const = default;
    };

    // One tap of a series at `now`: the first tap (no start) counts 1 and starts the series; a
    // tap at most `window` after the start adds one; a later one starts a new series at 1.
    static Series registerTap(const Series &series, Clock::time_point now);

    // `now` empty: the steady clock.
    explicit HiddenTapGesture(int threshold, Now now = {});

    // Counts one tap; true when it completes the gesture, which empties the series.
    bool tap();

    int threshold() const { return m_threshold; }
    const Series &series() const { return m_series; }

private:
    int m_threshold;
    Now m_now;
    Series m_series;
};
