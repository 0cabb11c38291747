#include "core/AppLogQueue.h"

#include <future>

#include <pthread.h>

namespace {

// The writer thread of the serial log queue "com.brisklab.kestrel9.applog", named so it can be told
// apart in a debugger and in `top -H`. Linux keeps 15 bytes of a thread name, hence the short form.
constexpr char threadName[] = "k9-applog";
static_assert(sizeof(threadName) <= 16, "Linux keeps 15 bytes of a thread name");

} // namespace

AppLogQueue &AppLogQueue::shared()
{
    // Deliberately leaked: static destruction order must never take the log away from late callers.
    static AppLogQueue *queue = new AppLogQueue;
    return *queue;
}

AppLogQueue::AppLogQueue()
    : m_thread([this] { run(); })
{
    m_thread.detach();
}

void AppLogQueue::enqueue(std::function<void()> work)
{
    {
        std::lock_guard lock(m_mutex);
        m_items.push_back(std::move(work));
    }
    m_wake.notify_one();
}

void AppLogQueue::drain()
{
    std::promise<void> done;
    auto finished = done.get_future();
    enqueue([&done] { done.set_value(); });
    finished.wait();
}

void AppLogQueue::run()
{
    pthread_setname_np(pthread_self(), threadName);
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return !m_items.empty(); });
            work = std::move(m_items.front());
            m_items.pop_front();
        }
        work();
    }
}
