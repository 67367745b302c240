#pragma once

#include "platform/MainLoop.h"
#include "platform/TimerQueue.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace veyla::platform {

// A plain main loop on the calling thread, for command-line tools and the dev server.
class EventLoop final : public MainLoop {
public:
    void post(Task task) override;
    TimerHandle after(Duration delay, Task task) override;
    TimerHandle every(Duration interval, Task task) override;
    Clock& clock() override { return clock_; }

    // Runs until quit() is called (from any thread, or from a task).
    void run();
    // Runs until `done()` holds or `timeout` passes; returns whether `done()` held.
    bool runUntil(const std::function<bool()>& done, Duration timeout);
    void quit();

private:
    bool runOnce(Clock::SteadyTime deadline);

    SystemClock clock_;
    std::mutex mutex_; // guards tasks_, timers_, quit_
    std::condition_variable wake_;
    std::deque<Task> tasks_;
    TimerQueue timers_;
    bool quit_ = false;
};

} // namespace veyla::platform
