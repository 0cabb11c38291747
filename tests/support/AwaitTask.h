#pragma once

#include <QCoroTask>
#include <QEventLoop>
#include <QTimer>

#include <exception>
#include <optional>
#include <stdexcept>
#include <type_traits>

// Runs `task` to completion in a nested event loop and returns its result or rethrows its error.
// Use this instead of QCoro::waitFor, which in QCoro 0.8 never returns when the task throws.
// A task still running after `timeoutMs` fails the wait with std::runtime_error instead of hanging the test.
namespace AwaitTaskDetail {
template<typename T>
QCoro::Task<> capture(QCoro::Task<T> task, std::optional<T> &result, std::exception_ptr &error, bool &done, QEventLoop &loop)
{
    try {
        result.emplace(co_await std::move(task));
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
    loop.quit();
}

inline QCoro::Task<> captureVoid(QCoro::Task<> task, std::exception_ptr &error, bool &done, QEventLoop &loop)
{
    try {
        co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
    loop.quit();
}
} // namespace AwaitTaskDetail

template<typename T>
T awaitTask(QCoro::Task<T> task, int timeoutMs = 30000)
{
    QEventLoop loop;
    std::exception_ptr error;
    bool done = false;
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    if constexpr (std::is_void_v<T>) {
        auto runner = AwaitTaskDetail::captureVoid(std::move(task), error, done, loop);
        if (!done)
            loop.exec();
        if (!done)
            throw std::runtime_error("awaitTask: the task did not finish in time");
        if (error)
            std::rethrow_exception(error);
    } else {
        std::optional<T> result;
        auto runner = AwaitTaskDetail::capture<T>(std::move(task), result, error, done, loop);
        if (!done)
            loop.exec();
        if (!done)
            throw std::runtime_error("awaitTask: the task did not finish in time");
        if (error)
            std::rethrow_exception(error);
        return std::move(*result);
    }
}
