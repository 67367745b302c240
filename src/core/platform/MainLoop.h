#pragma once

#include "platform/Clock.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

namespace veyla::platform {

// Cancels its timer on invalidate() and when destroyed. Moving transfers ownership.
class TimerHandle {
public:
    TimerHandle() = default;
    explicit TimerHandle(std::shared_ptr<std::atomic<bool>> cancelled) : cancelled_(std::move(cancelled)) {}
    TimerHandle(const TimerHandle&) = delete;
    TimerHandle& operator=(const TimerHandle&) = delete;
    TimerHandle(TimerHandle&& other) noexcept : cancelled_(std::move(other.cancelled_)) {}
    TimerHandle& operator=(TimerHandle&& other) noexcept
    {
        if (this != &other) {
            invalidate();
            cancelled_ = std::move(other.cancelled_);
        }
        return *this;
    }
    ~TimerHandle() { invalidate(); }

    void invalidate()
    {
        if (cancelled_) {
            cancelled_->store(true);
            cancelled_.reset();
        }
    }
    // True while the timer may still fire (a one-shot timer stays valid until invalidated).
    bool isValid() const { return cancelled_ && !cancelled_->load(); }

private:
    std::shared_ptr<std::atomic<bool>> cancelled_;
};

// The one place where the client's work runs. post() may be called from any thread;
// timers are created and fire on the loop.
class MainLoop {
public:
    using Duration = std::chrono::nanoseconds;
    using Task = std::function<void()>;

    virtual ~MainLoop() = default;
    virtual void post(Task task) = 0;
    [[nodiscard]] virtual TimerHandle after(Duration delay, Task task) = 0;
    [[nodiscard]] virtual TimerHandle every(Duration interval, Task task) = 0;
    virtual Clock& clock() = 0;
};

// Seconds as a loop duration, for the many timers the client states in (fractional) seconds.
inline MainLoop::Duration seconds(double s)
{
    return std::chrono::duration_cast<MainLoop::Duration>(std::chrono::duration<double>(s));
}

} // namespace veyla::platform
