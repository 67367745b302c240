/*
 * Gives tests an event loop whose clock moves only when they say: posted tasks queue under a mutex
 * and wake waiters, and timers live in timers_ with due times on the manual clock_. advance() runs
 * queued tasks, then jumps the clock to each due timer in turn. waitUntil() and driveUntil() run
 * against real time for work posted from other threads, and driveUntil() also advances the clock
 * when nothing arrives.
 */
#include "ManualLoop.h"

namespace veyla::test {

void ManualLoop::post(Task task)
{
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    posted_.notify_all();
}

platform::TimerHandle ManualLoop::after(Duration delay, Task task)
{
    return timers_.add(clock_.now() + delay, Duration::zero(), std::move(task));
}

platform::TimerHandle ManualLoop::every(Duration interval, Task task)
{
    // A zero or negative interval becomes 1 ms, so the timer still repeats (only positive
    // intervals are rescheduled) and each repeat moves the clock forward.
    interval = std::max<Duration>(interval, std::chrono::milliseconds(1));
    return timers_.add(clock_.now() + interval, interval, std::move(task));
}

int ManualLoop::runPending()
{
    int ran = 0;
    // One task is taken at a time and the lock is released while it runs, so a task may post more;
    // those run in the same call, and the count covers them.
    for (;;) {
        Task task;
        {
            std::lock_guard lock(mutex_);
            if (tasks_.empty())
                return ran;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
        ++ran;
    }
}

void ManualLoop::advance(Duration d)
{
    runPending();
    const auto target = clock_.now() + d;
    while (auto entry = timers_.popDue(target)) {
        // The clock is set to each timer's due time before it runs, so with the clock at 0 and
        // advance(1s), a timer due at 300 ms sees now() at 300 ms and the clock ends at 1 s.
        if (entry->due > clock_.now())
            clock_.advance(entry->due - clock_.now());
        (*entry->task)();
        // A repeating timer cancelled by its own task is not rescheduled.
        if (entry->interval > Duration::zero() && !entry->cancelled->load())
            timers_.reschedule(std::move(*entry));
        runPending();
    }
    if (target > clock_.now())
        clock_.advance(target - clock_.now());
    runPending();
}

bool ManualLoop::waitUntil(const std::function<bool()>& done, std::chrono::milliseconds realTimeout)
{
    const auto deadline = std::chrono::steady_clock::now() + realTimeout;
    for (;;) {
        runPending();
        if (done())
            return true;
        std::unique_lock lock(mutex_);
        // Only real time passes while waiting; the manual clock never moves here.
        if (!posted_.wait_until(lock, deadline, [&] { return !tasks_.empty(); }))
            return done();
    }
}

bool ManualLoop::driveUntil(const std::function<bool()>& done, Duration step, std::chrono::milliseconds realTimeout,
                            std::chrono::milliseconds idle)
{
    const auto deadline = std::chrono::steady_clock::now() + realTimeout;
    for (;;) {
        runPending();
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::unique_lock lock(mutex_);
        if (!posted_.wait_for(lock, idle, [&] { return !tasks_.empty(); })) {
            // The lock must be dropped first: advance() runs queued tasks, which takes the same
            // mutex.
            lock.unlock();
            advance(step);
        }
    }
}

bool ManualLoop::hasTimers()
{
    return !timers_.empty();
}

std::size_t ManualLoop::timerCount()
{
    return timers_.live();
}

} // namespace veyla::test
