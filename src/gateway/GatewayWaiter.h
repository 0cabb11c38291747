#pragma once

#include "core/EventLoop.h"

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

// A one-shot result that one coroutine awaits: completed once with a value or an error; later
// completions are ignored. Copies share the same result.
//
// The awaiting coroutine is resumed from the event loop, never from inside `succeed`/`fail`:
// those run while the client handles a frame or closes its socket, and the resumed caller may
// well close or drop the client.
template<typename T>
class GatewayWaiter
{
public:
    GatewayWaiter() : m_state(std::make_shared<State>()) {}

    bool isDone() const { return m_state->done; }

    void succeed(T value)
    {
        if (m_state->done)
            return;
        m_state->value = std::move(value);
        finish();
    }

    void fail(std::exception_ptr error)
    {
        if (m_state->done)
            return;
        m_state->error = std::move(error);
        finish();
    }

    auto operator co_await() const noexcept { return Awaiter{m_state}; }

private:
    struct State {
        bool done = false;
        std::optional<T> value;
        std::exception_ptr error;
        std::coroutine_handle<> waiting;
    };

    struct Awaiter {
        std::shared_ptr<State> state;

        bool await_ready() const noexcept { return state->done; }
        void await_suspend(std::coroutine_handle<> handle) noexcept { state->waiting = handle; }
        T await_resume()
        {
            if (state->error)
                std::rethrow_exception(state->error);
            return std::move(*state->value);
        }
    };

    void finish()
    {
        m_state->done = true;
        const std::coroutine_handle<> waiting = std::exchange(m_state->waiting, {});
        if (!waiting)
            return;
        resumeOnEventLoop(waiting);
    }

    std::shared_ptr<State> m_state;
};
