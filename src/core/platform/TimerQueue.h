#pragma once

#include "platform/MainLoop.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace veyla::platform {

// Due timers in firing order (time, then creation order); shared by the loops that
// keep their own time. Not thread-safe: the owning loop locks around it.
class TimerQueue {
public:
    struct Entry {
        Clock::SteadyTime due;
        std::uint64_t sequence = 0;
        MainLoop::Duration interval{0}; // zero for one-shot timers
        std::shared_ptr<std::atomic<bool>> cancelled;
        std::shared_ptr<MainLoop::Task> task;
    };

    TimerHandle add(Clock::SteadyTime due, MainLoop::Duration interval, MainLoop::Task task);
    // Removes and returns the earliest live timer due at or before `limit`.
    std::optional<Entry> popDue(Clock::SteadyTime limit);
    // Puts a repeating timer back for its next period.
    void reschedule(Entry entry);
    std::optional<Clock::SteadyTime> nextDue();
    bool empty();
    // Timers not cancelled.
    std::size_t live();

private:
    void dropCancelled();
    std::vector<Entry> heap_;
    std::uint64_t nextSequence_ = 0;
};

} // namespace veyla::platform
