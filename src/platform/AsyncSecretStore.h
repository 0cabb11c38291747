#pragma once

#include "platform/SecretStore.h"

#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

class QThreadPool;

// The way to the process's secret store from the main thread. Every secret-store call may block
// while the store answers, for as long as the desktop's keyring prompt stays open, so each runs
// on the secret store's own thread, one after another in the order asked, and the caller awaits
// it while the event loop goes on. The store itself (SecretStore::standard()) is chosen on that
// thread, at the first call.
class AsyncSecretStore
{
public:
    AsyncSecretStore() = delete;

    // Runs `work(SecretStore &)` on the secret store's thread and resumes the caller on its own
    // thread with what `work` returned, or rethrows what it threw. Several calls in one `work`
    // run without another caller's in between. Name the callable before a co_await on this:
    // GCC 12 destroys a lambda written inside a co_await expression twice.
    template<typename Work>
    static auto run(Work work) -> QCoro::Task<std::invoke_result_t<Work &, SecretStore &>>
    {
        using Result = std::invoke_result_t<Work &, SecretStore &>;
        struct Outcome {
            std::conditional_t<std::is_void_v<Result>, bool, std::optional<Result>> value{};
            std::exception_ptr error;
        };
        auto outcome = std::make_shared<Outcome>();
        // Named before it is used: GCC 12 mishandles temporaries inside a coroutine's expressions.
        auto job = [work = std::move(work), outcome]() mutable {
            // Held for the call, so the store outlives it even when the process is ending.
            const std::shared_ptr<SecretStore> store = SecretStore::standardStore();
            try {
                if constexpr (std::is_void_v<Result>)
                    work(*store);
                else
                    outcome->value.emplace(work(*store));
            } catch (...) {
                outcome->error = std::current_exception();
            }
        };
        QFuture<void> done = QtConcurrent::run(&pool(), std::move(job));
        co_await done;
        if (outcome->error)
            std::rethrow_exception(outcome->error);
        if constexpr (!std::is_void_v<Result>)
            co_return std::move(*outcome->value);
    }

    // Queues `work` like run() without waiting for it; what it returns or throws is dropped.
    template<typename Work>
    static void post(Work work)
    {
        // The task runs on by itself once its handle is gone.
        [[maybe_unused]] auto task = run(std::move(work));
    }

    static QCoro::Task<SecretStore::Lookup> read(SecretStore::Key key);
    static QCoro::Task<bool> save(SecretStore::Key key, QByteArray data);
    static QCoro::Task<bool> remove(SecretStore::Key key);

    // The user asked to try the keyring again: the next read may ask the desktop to unlock it.
    static QCoro::Task<> allowUnlockPrompts();

    // The application is quitting: every keyring prompt it has open is dismissed, so that no call
    // keeps it waiting for an answer, then the call under way gets up to `waitMs` to finish.
    static void shutDown(int waitMs);

private:
    static QThreadPool &pool();
};
