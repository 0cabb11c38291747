#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// A serial work queue on one thread of its own: items run one at a time, in the order queued.
// It lives for the whole process and is never torn down, so work queued during shutdown is safe.
class AppLogQueue
{
public:
    static AppLogQueue &shared();

    void enqueue(std::function<void()> work);
    // Returns once everything queued before the call has run.
    void drain();

private:
    AppLogQueue();
    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_items;
    std::thread m_thread;
};
