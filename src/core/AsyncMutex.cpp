#include "core/AsyncMutex.h"

#include "core/EventLoop.h"

#include <algorithm>

AsyncMutex::Guard::~Guard()
{
    if (m_state)
        release(m_state);
}

AsyncMutex::Locking::~Locking()
{
    // Destroyed while still queued: its coroutine is gone and will never take its turn.
    if (m_waiter && !m_waiter->resumed)
        m_waiter->abandoned = true;
}

bool AsyncMutex::Locking::await_ready() noexcept
{
    if (m_state->held)
        return false;
    m_state->held = true;
    return true;
}

void AsyncMutex::Locking::await_suspend(std::coroutine_handle<> handle)
{
    m_waiter = std::make_shared<Waiter>();
    m_waiter->handle = handle;
    m_state->waiters.push_back(m_waiter);
}

AsyncMutex::Guard AsyncMutex::Locking::await_resume()
{
    // Either taken at once in await_ready or handed over, still held, by release().
    return Guard(m_state);
}

int AsyncMutex::waiting() const
{
    return int(std::count_if(m_state->waiters.begin(), m_state->waiters.end(),
                             [](const std::shared_ptr<Waiter> &waiter) { return !waiter->abandoned; }));
}

void AsyncMutex::release(const std::shared_ptr<State> &state)
{
    while (!state->waiters.empty()) {
        const std::shared_ptr<Waiter> next = state->waiters.front();
        state->waiters.pop_front();
        if (next->abandoned)
            continue;
        // The lock stays held: it passes straight to `next`, so nobody can slip in before it runs.
        auto resume = [state, next] {
            if (next->abandoned) {
                release(state);
                return;
            }
            next->resumed = true;
            next->handle.resume();
        };
        postToEventLoop(std::move(resume));
        return;
    }
    state->held = false;
}
