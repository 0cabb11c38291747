/*
 * Shares one cancelled flag and one list of wakes among the copies of a token. The mutex orders
 * registration against cancellation, so a wake is either refused by addWake() or run by cancel(),
 * unless it is removed first.
 */
#include "core/CancelToken.h"

#include "core/AppError.h"

#include <QList>
#include <QPair>

#include <atomic>
#include <mutex>

struct CancelToken::State {
    std::atomic_bool cancelled = false;
    std::mutex mutex;
    // Starts at 1 because 0 is what addWake() returns when it keeps nothing.
    WakeId nextId = 1;
    QList<QPair<WakeId, std::function<void()>>> wakes;
};

CancelToken::CancelToken()
    : m_state(std::make_shared<State>())
{
}

bool CancelToken::isCancelled() const
{
    return m_state->cancelled.load(std::memory_order_acquire);
}

void CancelToken::cancel() const
{
    std::lock_guard lock(m_state->mutex);
    if (m_state->cancelled.exchange(true, std::memory_order_acq_rel))
        return;
    const auto wakes = std::exchange(m_state->wakes, {});
    // removeWake() blocks on the mutex until this loop ends; a wake that called it from here would
    // deadlock.
    for (const auto &wake : wakes)
        wake.second();
}

void CancelToken::throwIfCancelled() const
{
    if (isCancelled())
        throw AppError::cancelled();
}

CancelToken::WakeId CancelToken::addWake(std::function<void()> wake) const
{
    std::lock_guard lock(m_state->mutex);
    if (m_state->cancelled.load(std::memory_order_acquire))
        return 0;
    const WakeId id = m_state->nextId++;
    m_state->wakes.append({id, std::move(wake)});
    return id;
}

void CancelToken::removeWake(WakeId id) const
{
    if (id == 0)
        return;
    std::lock_guard lock(m_state->mutex);
    m_state->wakes.removeIf([id](const auto &entry) { return entry.first == id; });
}
