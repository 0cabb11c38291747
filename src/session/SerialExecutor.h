#pragma once

#include <QObject>
#include <QString>
#include <QThread>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

// One dedicated thread that runs blocking work one job at a time, in the order it was handed in,
// for coroutines on the thread that created the executor: `co_await executor.run(work)` runs
// `work` on the executor's thread and resumes the awaiting coroutine on its own thread, through
// its event loop, with the result or the exception. While the work runs, the awaiting thread
// goes on with other things, but no two jobs of one executor ever overlap.
//
// Destroying the executor waits for the job that is running; jobs still queued are dropped and
// their awaiters never resume, so the owner keeps the executor alive while anything awaits it.
// A coroutine frame destroyed while its job runs is not resumed.
class SerialExecutor
{
    template<typename T>
    struct State {
        std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
        std::exception_ptr error;
        std::coroutine_handle<> waiting;
        bool abandoned = false; // the awaiter is gone; touched on the awaiting thread only
    };

public:
    // The awaitable that `run` returns: the work starts when it is awaited, not before.
    template<typename T>
    class Call
    {
    public:
        Call(SerialExecutor *executor, std::function<T()> work)
            : m_executor(executor), m_work(std::move(work)), m_state(std::make_shared<State<T>>())
        {
        }
        Call(Call &&other) noexcept = default;
        Call(const Call &) = delete;
        Call &operator=(const Call &) = delete;
        Call &operator=(Call &&) = delete;
        ~Call()
        {
            if (m_state)
                m_state->abandoned = true;
        }

        bool await_ready() const noexcept { return false; }

        void await_suspend(std::coroutine_handle<> handle)
        {
            m_state->waiting = handle;
            std::shared_ptr<State<T>> state = m_state;
            std::function<T()> work = std::move(m_work);
            SerialExecutor *executor = m_executor;
            executor->post([executor, state, work = std::move(work)] {
                try {
                    if constexpr (std::is_void_v<T>) {
                        work();
                        state->value = true;
                    } else {
                        state->value.emplace(work());
                    }
                } catch (...) {
                    state->error = std::current_exception();
                }
                executor->deliver([state] {
                    if (!state->abandoned)
                        state->waiting.resume();
                });
            });
        }

        T await_resume()
        {
            if (m_state->error)
                std::rethrow_exception(m_state->error);
            if constexpr (!std::is_void_v<T>)
                return std::move(*m_state->value);
        }

    private:
        SerialExecutor *m_executor;
        std::function<T()> m_work;
        std::shared_ptr<State<T>> m_state;
    };

    // `name` names the thread (seen in debuggers and crash reports).
    explicit SerialExecutor(const QString &name);
    ~SerialExecutor();
    SerialExecutor(const SerialExecutor &) = delete;
    SerialExecutor &operator=(const SerialExecutor &) = delete;

    // Awaitable result of `work()`, run on the executor's thread.
    template<typename Work>
    auto run(Work work) -> Call<std::invoke_result_t<Work &>>
    {
        return Call<std::invoke_result_t<Work &>>(this, std::function<std::invoke_result_t<Work &>()>(std::move(work)));
    }

    // The executor's thread, for checks that work runs where it should.
    const QThread *thread() const { return &m_thread; }

private:
    // Queues `job` for the executor's thread.
    void post(std::function<void()> job);
    // Queues `resume` for the awaiting thread's event loop; dropped when the executor is gone.
    void deliver(std::function<void()> resume);

    QThread m_thread;
    QObject *m_worker = nullptr; // lives on m_thread; jobs are queued to it
    // Lives on the creating thread; resumptions are queued to it. It outlives the executor a little
    // (deleteLater), since the executor may well be destroyed by a coroutine it is resuming.
    QObject *m_home = nullptr;
    // False once the executor is gone; read and written on the creating thread only.
    std::shared_ptr<bool> m_open = std::make_shared<bool>(true);
};
