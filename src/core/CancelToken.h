#pragma once

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

// Cooperative cancellation for coroutine work. Copies share one state: cancelling any copy
// cancels them all. A task checks the token after each await (throwIfCancelled, or awaits through
// `checked`); work that blocks a task for a long time (a sleep) registers a wake so that a
// cancellation ends the wait at once instead of when it would have ended anyway.
// Thread-safe.
class CancelToken
{
public:
    using WakeId = quint64;

    CancelToken();

    bool isCancelled() const;
    // Marks the token cancelled and runs every registered wake once. Later calls do nothing.
    void cancel() const;
    // Throws AppError::cancelled() when the token is cancelled.
    void throwIfCancelled() const;

    // Runs `wake` once when the token is cancelled, on the thread that cancels it, while the token's
    // lock is held: a wake must only hand work on (post an event) and must not call the token.
    // When the token already is cancelled, `wake` is not kept and 0 is returned.
    WakeId addWake(std::function<void()> wake) const;
    // After this returns, the wake registered as `id` is not running and will never run.
    void removeWake(WakeId id) const;

    // Awaits `task`, then throws AppError::cancelled() when `token` was cancelled meanwhile.
    template<typename T>
    static QCoro::Task<T> checked(CancelToken token, QCoro::Task<T> task)
    {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            token.throwIfCancelled();
        } else {
            T value = co_await std::move(task);
            token.throwIfCancelled();
            co_return value;
        }
    }

private:
    struct State;
    std::shared_ptr<State> m_state;
};
