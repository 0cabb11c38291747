#include "platform/BootClock.h"

#include "core/EventLoop.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <coroutine>
#include <memory>

#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

namespace {

// What one sleep waits on. It lives on the heap and goes with deleteLater, because the coroutine
// it resumes may end (and drop its awaiter) while a signal of this object is still being delivered.
class SleepWaker : public QObject
{
public:
    explicit SleepWaker(BootClock::duration delay)
    {
        m_fd = ::timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
        if (m_fd < 0) {
            // Out of descriptors: a wait that stops during suspend beats no wait at all.
            QTimer::singleShot(std::chrono::ceil<std::chrono::milliseconds>(delay), this, [this] { finish(true); });
            return;
        }
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(delay);
        itimerspec spec{};
        spec.it_value.tv_sec = seconds.count();
        spec.it_value.tv_nsec = (delay - seconds).count();
        ::timerfd_settime(m_fd, 0, &spec, nullptr);
        m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
        QObject::connect(m_notifier, &QSocketNotifier::activated, this, [this] {
            quint64 expirations = 0;
            if (::read(m_fd, &expirations, sizeof expirations) == sizeof expirations)
                finish(true);
        });
    }

    ~SleepWaker() override
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    bool isDone() const { return m_done; }
    bool completed() const { return m_completed; }
    void setWaiting(std::coroutine_handle<> waiting) { m_waiting = waiting; }

    void finish(bool completed)
    {
        if (m_done)
            return;
        m_done = true;
        m_completed = completed;
        if (m_notifier)
            m_notifier->setEnabled(false);
        if (auto waiting = std::exchange(m_waiting, {}))
            waiting.resume();
    }

private:
    int m_fd = -1;
    QSocketNotifier *m_notifier = nullptr;
    std::coroutine_handle<> m_waiting;
    bool m_done = false;
    bool m_completed = false;
};

// The wait of one sleep: a waker and its registration with the token, released together.
class SleepRegistration
{
public:
    SleepRegistration(BootClock::duration delay, CancelToken token)
        : m_token(std::move(token))
        , m_waker(new SleepWaker(delay))
    {
        // The cancelling thread may be any thread; the waker is finished on its own.
        SleepWaker *waker = m_waker;
        m_wakeId = m_token.addWake([waker] {
            postToEventLoop([waker] { waker->finish(false); }, waker);
        });
        if (m_wakeId == 0)
            m_waker->finish(false);
    }

    ~SleepRegistration()
    {
        m_token.removeWake(m_wakeId);
        m_waker->deleteLater();
    }

    SleepRegistration(const SleepRegistration &) = delete;
    SleepRegistration &operator=(const SleepRegistration &) = delete;

    SleepWaker &waker() const { return *m_waker; }

private:
    CancelToken m_token;
    SleepWaker *m_waker;
    CancelToken::WakeId m_wakeId = 0;
};

// Copies share one registration, so the compiler may copy the awaiter freely.
class SleepAwaiter
{
public:
    SleepAwaiter(BootClock::duration delay, CancelToken token)
        : m_registration(std::make_shared<SleepRegistration>(delay, std::move(token)))
    {
    }

    bool await_ready() const noexcept { return m_registration->waker().isDone(); }
    void await_suspend(std::coroutine_handle<> waiting) { m_registration->waker().setWaiting(waiting); }
    bool await_resume() const { return m_registration->waker().completed(); }

private:
    std::shared_ptr<SleepRegistration> m_registration;
};

} // namespace

BootClock::time_point BootClock::now() noexcept
{
    timespec spec{};
    ::clock_gettime(CLOCK_BOOTTIME, &spec);
    return time_point(std::chrono::seconds(spec.tv_sec) + std::chrono::nanoseconds(spec.tv_nsec));
}

QCoro::Task<bool> BootClock::sleep(duration delay, CancelToken token)
{
    if (token.isCancelled())
        co_return false;
    if (delay <= duration::zero())
        co_return true;
    SleepAwaiter awaiter(delay, token);
    co_return co_await awaiter;
}
