#include "platform/EventLoop.h"

namespace veyla::platform {

void EventLoop::post(Task task)
{
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
}

TimerHandle EventLoop::after(Duration delay, Task task)
{
    TimerHandle handle;
    {
        std::lock_guard lock(mutex_);
        handle = timers_.add(clock_.now() + delay, Duration::zero(), std::move(task));
    }
    wake_.notify_one();
    return handle;
}

TimerHandle EventLoop::every(Duration interval, Task task)
{
    interval = std::max<Duration>(interval, std::chrono::milliseconds(1));
    TimerHandle handle;
    {
        std::lock_guard lock(mutex_);
        handle = timers_.add(clock_.now() + interval, interval, std::move(task));
    }
    wake_.notify_one();
    return handle;
}

void EventLoop::quit()
{
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
}

// Runs what is due now, or waits for work until `deadline`. Returns false once quit.
bool EventLoop::runOnce(Clock::SteadyTime deadline)
{
    std::unique_lock lock(mutex_);
    if (quit_)
        return false;
    if (!tasks_.empty()) {
        Task task = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        task();
        return true;
    }
    if (auto entry = timers_.popDue(clock_.now())) {
        lock.unlock();
        if (!entry->cancelled->load())
            (*entry->task)();
        if (entry->interval > Duration::zero() && !entry->cancelled->load()) {
            lock.lock();
            // Late repeats catch up to now instead of firing in a burst.
            while (entry->due + entry->interval <= clock_.now())
                entry->due += entry->interval;
            timers_.reschedule(std::move(*entry));
        }
        return true;
    }
    auto wakeAt = deadline;
    if (auto next = timers_.nextDue(); next && *next < wakeAt)
        wakeAt = *next;
    wake_.wait_until(lock, wakeAt);
    return !quit_;
}

void EventLoop::run()
{
    while (runOnce(clock_.now() + std::chrono::hours(1))) {
    }
    std::lock_guard lock(mutex_);
    quit_ = false;
}

bool EventLoop::runUntil(const std::function<bool()>& done, Duration timeout)
{
    auto deadline = clock_.now() + timeout;
    while (!done()) {
        if (clock_.now() >= deadline)
            return false;
        if (!runOnce(deadline)) {
            std::lock_guard lock(mutex_);
            quit_ = false;
            return done();
        }
    }
    return true;
}

} // namespace veyla::platform
