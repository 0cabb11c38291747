#pragma once

#include <QObject>

#include <coroutine>
#include <functional>

// Posts `work` to run on the event loop of `context`'s thread on a later turn, never inside the
// caller; it is dropped when `context` is destroyed first. Without a context it goes to the
// application object, and with no application at all (a plain test) it runs at once.
void postToEventLoop(std::function<void()> work, QObject *context = nullptr);

// Resumes a suspended coroutine on a later turn of the event loop (see postToEventLoop), so the
// code that releases a waiter never runs the waiter's continuation inside itself.
void resumeOnEventLoop(std::coroutine_handle<> waiting, QObject *context = nullptr);
