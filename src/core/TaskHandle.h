#pragma once

#include "core/CancelToken.h"
#include "core/UnobservedFailure.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>

#include <chrono>
#include <memory>

// A handle on a running task whose result is not wanted: the owner can cancel it and ask whether
// it has ended. The work receives the handle's CancelToken and decides itself where it stops
// (cancellation is cooperative). Copies share the same task.
class TaskHandle
{
public:
    // Starts `work(token)` (a callable returning QCoro::Task<>) on the calling thread's event loop.
    // It begins on the loop's next turn, never inside the caller, like a task the caller spawns.
    // Cancelled before that turn, the work is never called: an owner that cancels its tasks in its
    // destructor may hand them `this`, as nothing calls into it afterwards. Once begun, the work
    // checks the token (or a guarded pointer) itself after each wait before it touches its owner.
    // Nobody awaits it, so a failure it ends with goes to UnobservedFailure under `site` (a fixed
    // label such as "MatrixSession.setupStallWatchdog"); a cancellation ends it quietly. The work
    // keeps its own callable alive.
    template<typename Work>
    static TaskHandle start(const char *site, Work work)
    {
        TaskHandle handle;
        run(site, std::move(work), handle.m_state);
        return handle;
    }

    void cancel() const { m_state->token.cancel(); }
    bool isCancelled() const { return m_state->token.isCancelled(); }
    bool isFinished() const { return m_state->finished; }
    CancelToken token() const { return m_state->token; }

private:
    struct State {
        CancelToken token;
        bool finished = false;
    };

    TaskHandle() : m_state(std::make_shared<State>()) {}

    template<typename Work>
    static QCoro::Task<> run(const char *site, Work work, std::shared_ptr<State> state)
    {
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        if (!state->token.isCancelled()) {
            try {
                co_await work(state->token);
            } catch (...) {
                UnobservedFailure::report(std::current_exception(), site);
            }
        }
        state->finished = true;
    }

    std::shared_ptr<State> m_state;
};
