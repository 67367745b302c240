#pragma once

#include "platform/MainLoop.h"
#include "platform/TimerQueue.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace veyla::test {

class ManualClock final : public platform::Clock {
public:
    SteadyTime now() const override { return steady_; }
    WallTime wallNow() const override { return wall_; }
    void setWall(WallTime t) { wall_ = t; }
    void advance(std::chrono::nanoseconds d)
    {
        steady_ += d;
        wall_ += std::chrono::duration_cast<WallTime::duration>(d);
    }

private:
    SteadyTime steady_{};
    // 2026-03-02 09:00:00 UTC: a fixed, ordinary day so that dates in tests are stable.
    WallTime wall_{std::chrono::sys_days{std::chrono::year{2026} / 3 / 2} + std::chrono::hours(9)};
};

// Virtual time for tests: nothing happens until the test runs posted tasks or advances
// the clock, and a long countdown is tested in microseconds. post() is thread-safe so
// that real worker threads (HTTP, broker, child processes) can report into it.
class ManualLoop final : public platform::MainLoop {
public:
    void post(Task task) override;
    platform::TimerHandle after(Duration delay, Task task) override;
    platform::TimerHandle every(Duration interval, Task task) override;
    platform::Clock& clock() override { return clock_; }
    ManualClock& manualClock() { return clock_; }

    // Runs posted tasks (and the ones they post) until none are left. Returns how many ran.
    int runPending();
    // Moves virtual time forward, firing due timers in order with the clock set to each one's time.
    void advance(Duration d);
    void advanceSeconds(double s) { advance(platform::seconds(s)); }
    // For tests with real threads: runs posted tasks as they arrive until `done()` holds,
    // waiting at most `realTimeout` of real time. Virtual time does not move.
    bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds realTimeout = std::chrono::seconds(20));
    // Like waitUntil, but also advances virtual time by `step` whenever nothing is posted
    // for `idle` of real time, so that timer-driven retries progress against real servers.
    bool driveUntil(const std::function<bool()>& done, Duration step, std::chrono::milliseconds realTimeout = std::chrono::seconds(60),
                    std::chrono::milliseconds idle = std::chrono::milliseconds(20));
    bool hasTimers();
    std::size_t timerCount();

private:
    ManualClock clock_;
    std::mutex mutex_; // guards tasks_
    std::condition_variable posted_;
    std::deque<Task> tasks_;
    platform::TimerQueue timers_; // main-thread only
};

} // namespace veyla::test
