#pragma once

#include "core/AppError.h"
#include "session/CryptoMachine.h"
#include "session/SerialExecutor.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <exception>
#include <type_traits>
#include <utility>

// The calls of one encryption engine, each run on the engine's serial executor: one at a time, in
// the order they were made, while the coroutine that made one waits on its own thread. CryptoEngine
// and the parts it is made of make every engine call through it.
//
// It holds neither the engine nor the executor: their owner keeps both, and itself, alive while a
// call is under way.
class EngineCalls
{
public:
    EngineCalls(CryptoMachine &machine, SerialExecutor &executor)
        : m_machine(&machine)
        , m_executor(&executor)
    { }
    EngineCalls(const EngineCalls &) = delete;
    EngineCalls &operator=(const EngineCalls &) = delete;

    // Runs `work(machine)` on the executor; its failure comes back as it was thrown.
    //
    // Callables are named before they go into a co_await expression: GCC 12 destroys a lambda
    // (or any braced temporary) of a co_await expression twice.
    template <typename Work>
    auto onEngine(Work work) -> QCoro::Task<std::invoke_result_t<Work &, CryptoMachine &>>
    {
        using Result = std::invoke_result_t<Work &, CryptoMachine &>;
        CryptoMachine *machine = m_machine;
        auto job = [machine, work] { return work(*machine); };
        if constexpr (std::is_void_v<Result>) {
            co_await m_executor->run(std::move(job));
        } else {
            co_return co_await m_executor->run(std::move(job));
        }
    }

    // Runs `work(machine)` on the executor under the engine-call convention: a failure is
    // reported under `site` and thrown as AppError::unexpected, a cancellation as AppError::cancelled.
    template <typename Work>
    auto engineCall(const char *site, Work work) -> QCoro::Task<std::invoke_result_t<Work &, CryptoMachine &>>
    {
        using Result = std::invoke_result_t<Work &, CryptoMachine &>;
        std::exception_ptr failure;
        try {
            if constexpr (std::is_void_v<Result>) {
                co_await onEngine(std::move(work));
                co_return;
            } else {
                co_return co_await onEngine(std::move(work));
            }
        } catch (...) {
            failure = std::current_exception();
        }
        throw engineFailure(failure, site);
    }

    // A cancellation becomes AppError::cancelled; anything else is reported under `site` and
    // wrapped as AppError::unexpected.
    static AppError engineFailure(const std::exception_ptr &error, const char *site);
    // For the calls whose failures are expected (sync intake, decryption): a cancellation becomes
    // AppError::cancelled, anything else AppError::crypto with `prefix` and the error's own text;
    // nothing is reported.
    static AppError cryptoFailure(const std::exception_ptr &error, const QString &prefix);

private:
    CryptoMachine *m_machine;
    SerialExecutor *m_executor;
};
