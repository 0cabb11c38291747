#pragma once

#include "core/EventLoop.h"
#include "onboarding/OnboardingClock.h"

#include "WaitUntil.h"

#include <QList>

#include <algorithm>
#include <coroutine>
#include <memory>
#include <optional>

// A clock for the onboarding flow that only moves when the test says so. Every sleep is kept with the
// time it was asked for; advance() ends the ones that fall due. Nothing waits in real time, so 5 s gaps,
// 3 s deadlines and ten attempts are checked in milliseconds.
class ManualClock
{
public:
    using time_point = OnboardingClock::time_point;
    using duration = OnboardingClock::duration;

    // One sleep as it was asked for.
    struct Sleep {
        time_point askedAt;
        duration length;
        time_point due() const { return askedAt + length; }
    };

    OnboardingClock clock() const
    {
        OnboardingClock clock;
        clock.now = [state = m_state] { return state->now; };
        clock.sleep = [state = m_state](duration length, CancelToken token) { return sleep(state, length, token); };
        return clock;
    }

    time_point now() const { return m_state->now; }
    time_point start() const { return time_point(); }

    // Every sleep ever asked for, in order.
    QList<Sleep> asked() const
    {
        QList<Sleep> all;
        for (const auto &entry : m_state->all)
            all.append(entry->sleep);
        return all;
    }
    // Those of `length`.
    QList<Sleep> asked(duration length) const
    {
        QList<Sleep> matching;
        for (const Sleep &sleep : asked()) {
            if (sleep.length == length)
                matching.append(sleep);
        }
        return matching;
    }
    // Sleeps still running, neither over nor cancelled.
    QList<duration> pending() const
    {
        QList<duration> lengths;
        for (const auto &entry : m_state->all) {
            if (!entry->outcome)
                lengths.append(entry->sleep.length);
        }
        return lengths;
    }
    bool isPending(duration length) const { return pending().contains(length); }

    // Moves time on by `step` and ends every sleep due by then; their tasks resume on later turns.
    void advance(duration step)
    {
        m_state->now += step;
        for (const auto &entry : m_state->all) {
            if (!entry->outcome && entry->sleep.due() <= m_state->now)
                finish(entry, true);
        }
    }

    // Runs the event loop until a sleep of `length` is pending, then moves time on by that much.
    bool advanceWhenPending(duration length, int timeoutMs = 5000)
    {
        if (!waitUntil([&] { return isPending(length); }, timeoutMs))
            return false;
        advance(length);
        return true;
    }

private:
    struct Entry {
        Sleep sleep;
        std::optional<bool> outcome;
        std::coroutine_handle<> waiting;
    };
    struct State {
        time_point now;
        QList<std::shared_ptr<Entry>> all;
    };

    // Holds a plain pointer: GCC 12 may destroy a co_await operand twice, and the sleep's frame keeps the entry.
    struct Awaiter {
        Entry *entry;
        bool await_ready() const noexcept { return entry->outcome.has_value(); }
        void await_suspend(std::coroutine_handle<> waiting) { entry->waiting = waiting; }
        bool await_resume() const { return *entry->outcome; }
    };

    static void finish(const std::shared_ptr<Entry> &entry, bool completed)
    {
        if (entry->outcome)
            return;
        entry->outcome = completed;
        if (auto waiting = std::exchange(entry->waiting, {}))
            resumeOnEventLoop(waiting);
    }

    static QCoro::Task<bool> sleep(std::shared_ptr<State> state, duration length, CancelToken token)
    {
        auto entry = std::make_shared<Entry>(Entry{{state->now, length}, std::nullopt, {}});
        state->all.append(entry);
        if (token.isCancelled())
            finish(entry, false);
        // A wake may only hand work on: the entry is ended from the event loop.
        const CancelToken::WakeId wake = token.addWake([entry] { postToEventLoop([entry] { finish(entry, false); }); });
        const bool completed = co_await Awaiter{entry.get()};
        token.removeWake(wake);
        co_return completed;
    }

    std::shared_ptr<State> m_state = std::make_shared<State>();
};
