#pragma once

#include "core/AppError.h"

#include "WaitUntil.h"

#include <QCoro/QCoroTask>

#include <exception>
#include <memory>
#include <optional>

// How a task ended, for tests: its value, the AppError it threw, or neither when it did not
// finish in time (or threw something else).
template<typename T>
struct TaskOutcome {
    bool finished = false;
    std::optional<T> value;
    std::optional<AppError> error;
    bool otherError = false;
    std::exception_ptr exception; // whatever it threw, AppError or not

    bool succeeded() const { return value.has_value(); }
    // The rendering of the AppError ("pairing(\"unknown\")"), or a word saying why there is none.
    QString errorRendering() const
    {
        if (error)
            return error->rendering();
        if (!finished)
            return QStringLiteral("(still running)");
        return otherError ? QStringLiteral("(not an AppError)") : QStringLiteral("(succeeded)");
    }
};

namespace TaskOutcomeDetail {
template<typename T>
QCoro::Task<> capture(QCoro::Task<T> task, std::shared_ptr<TaskOutcome<T>> outcome)
{
    try {
        outcome->value = co_await task;
    } catch (const AppError &error) {
        outcome->error = error;
        outcome->exception = std::current_exception();
    } catch (...) {
        outcome->otherError = true;
        outcome->exception = std::current_exception();
    }
    outcome->finished = true;
}
} // namespace TaskOutcomeDetail

// Runs the event loop until `task` ends or `timeoutMs` passes. Unlike QCoro::waitFor it never
// hangs on a task that throws.
template<typename T>
TaskOutcome<T> awaitOutcome(QCoro::Task<T> task, int timeoutMs = 10000)
{
    auto outcome = std::make_shared<TaskOutcome<T>>();
    TaskOutcomeDetail::capture(std::move(task), outcome);
    waitUntil([&] { return outcome->finished; }, timeoutMs);
    return *outcome;
}

// A void task as a task with a value, so that awaitOutcome can tell how it ended.
inline QCoro::Task<bool> finished(QCoro::Task<> task)
{
    co_await std::move(task);
    co_return true;
}
