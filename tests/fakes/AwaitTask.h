#pragma once

#include "TaskOutcome.h"

#include <stdexcept>
#include <type_traits>

// Runs `task` to completion and returns its result or rethrows its error, for tests that read
// best as straight-line code. A task still running after `timeoutMs` fails the wait with
// std::runtime_error instead of hanging the test (QCoro::waitFor never returns when a task throws).
namespace AwaitTaskDetail {
inline QCoro::Task<bool> completed(QCoro::Task<> task)
{
    co_await std::move(task);
    co_return true;
}
} // namespace AwaitTaskDetail

template<typename T>
T awaitTask(QCoro::Task<T> task, int timeoutMs = 30000)
{
    if constexpr (std::is_void_v<T>) {
        awaitTask(AwaitTaskDetail::completed(std::move(task)), timeoutMs);
    } else {
        TaskOutcome<T> outcome = awaitOutcome(std::move(task), timeoutMs);
        if (!outcome.finished)
            throw std::runtime_error("awaitTask: the task did not finish in time");
        if (outcome.exception)
            std::rethrow_exception(outcome.exception);
        return std::move(*outcome.value);
    }
}
