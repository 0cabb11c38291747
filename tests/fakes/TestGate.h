#pragma once

#include <QTimer>

#include <coroutine>
#include <utility>

// Holds a coroutine at an await until the test opens the gate: `co_await GateAwaiter{&gate};`.
// The waiting coroutine resumes from the event loop, as real awaits do.
struct Gate {
    std::coroutine_handle<> waiting;
    bool opened = false;

    void open()
    {
        opened = true;
        if (auto handle = std::exchange(waiting, {}))
            QTimer::singleShot(0, [handle] { handle.resume(); });
    }
};

struct GateAwaiter {
    Gate *gate;
    bool await_ready() const noexcept { return gate->opened; }
    void await_suspend(std::coroutine_handle<> handle) { gate->waiting = handle; }
    void await_resume() const noexcept {}
};
