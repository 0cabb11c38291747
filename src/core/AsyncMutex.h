#pragma once

#include <QtGlobal>

#include <coroutine>
#include <deque>
#include <memory>

// A lock for coroutines of the main thread. `auto locking = mutex.lock();` then
// `const AsyncMutex::Guard guard = co_await std::move(locking);` suspends until no other coroutine holds it,
// and the guard releases it when it goes. Waiters get the lock one at a time in the order they
// asked.
//
// A waiter is resumed through the main thread's event loop, never from inside the releasing
// coroutine's own return or unwinding. A waiting coroutine that is destroyed gives its turn on.
// The lock's state lives as long as a guard or a waiter needs it, so the mutex itself may go first.
class AsyncMutex
{
    struct Waiter {
        std::coroutine_handle<> handle;
        bool resumed = false;
        bool abandoned = false;
    };

    struct State {
        bool held = false;
        std::deque<std::shared_ptr<Waiter>> waiters;
    };

public:
    // Holds the lock until destroyed (or moved from).
    class Guard
    {
    public:
        Guard(Guard &&other) noexcept = default;
        Guard &operator=(Guard &&) = delete;
        Guard(const Guard &) = delete;
        Guard &operator=(const Guard &) = delete;
        ~Guard();

    private:
        friend class AsyncMutex;
        explicit Guard(std::shared_ptr<State> state) : m_state(std::move(state)) {}
        std::shared_ptr<State> m_state;
    };

    // What lock() returns; name it, then await it moved (a task copies what it awaits).
    class Locking
    {
    public:
        explicit Locking(std::shared_ptr<State> state) : m_state(std::move(state)) {}
        Locking(Locking &&) noexcept = default;
        Locking(const Locking &) = delete;
        Locking &operator=(const Locking &) = delete;
        Locking &operator=(Locking &&) = delete;
        ~Locking();

        bool await_ready() noexcept;
        void await_suspend(std::coroutine_handle<> handle);
        Guard await_resume();

    private:
        std::shared_ptr<State> m_state;
        std::shared_ptr<Waiter> m_waiter;
    };

    AsyncMutex() = default;
    AsyncMutex(const AsyncMutex &) = delete;
    AsyncMutex &operator=(const AsyncMutex &) = delete;

    Locking lock() { return Locking(m_state); }
    // Someone holds the lock.
    bool isLocked() const { return m_state->held; }
    // Coroutines waiting for it.
    int waiting() const;

private:
    // Hands the lock to the next waiter that is still there, or frees it.
    static void release(const std::shared_ptr<State> &state);

    std::shared_ptr<State> m_state = std::make_shared<State>();
};
