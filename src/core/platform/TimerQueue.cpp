#include "platform/TimerQueue.h"

#include <algorithm>

namespace veyla::platform {

namespace {
// std heap is a max-heap: "less" means "fires later".
bool firesLater(const TimerQueue::Entry& a, const TimerQueue::Entry& b)
{
    if (a.due != b.due)
        return a.due > b.due;
    return a.sequence > b.sequence;
}
} // namespace

TimerHandle TimerQueue::add(Clock::SteadyTime due, MainLoop::Duration interval, MainLoop::Task task)
{
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    if (interval < MainLoop::Duration::zero())
        interval = MainLoop::Duration::zero();
    heap_.push_back(Entry{due, nextSequence_++, interval, cancelled, std::make_shared<MainLoop::Task>(std::move(task))});
    std::push_heap(heap_.begin(), heap_.end(), firesLater);
    return TimerHandle(cancelled);
}

void TimerQueue::dropCancelled()
{
    while (!heap_.empty() && heap_.front().cancelled->load()) {
        std::pop_heap(heap_.begin(), heap_.end(), firesLater);
        heap_.pop_back();
    }
}

std::optional<TimerQueue::Entry> TimerQueue::popDue(Clock::SteadyTime limit)
{
    dropCancelled();
    if (heap_.empty() || heap_.front().due > limit)
        return std::nullopt;
    std::pop_heap(heap_.begin(), heap_.end(), firesLater);
    Entry entry = std::move(heap_.back());
    heap_.pop_back();
    return entry;
}

void TimerQueue::reschedule(Entry entry)
{
    // A zero interval would spin forever at one instant; a repeating timer moves at least 1 ms.
    auto step = std::max<MainLoop::Duration>(entry.interval, std::chrono::milliseconds(1));
    entry.due += step;
    entry.sequence = nextSequence_++;
    heap_.push_back(std::move(entry));
    std::push_heap(heap_.begin(), heap_.end(), firesLater);
}

std::optional<Clock::SteadyTime> TimerQueue::nextDue()
{
    dropCancelled();
    if (heap_.empty())
        return std::nullopt;
    return heap_.front().due;
}

bool TimerQueue::empty()
{
    dropCancelled();
    return heap_.empty();
}

std::size_t TimerQueue::live()
{
    return static_cast<std::size_t>(std::count_if(heap_.begin(), heap_.end(), [](const Entry& e) { return !*e.cancelled; }));
}

} // namespace veyla::platform
