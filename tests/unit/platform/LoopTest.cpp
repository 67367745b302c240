/*
 * Tests two loops. ManualLoop runs on a virtual clock: advance() fires due timers in time order,
 * and tasks posted meanwhile run before the clock moves on. Timers stop once their handle is
 * invalidated or destroyed. EventLoop runs on real time, until quit() or until a runUntil
 * predicate holds or times out.
 */
#include "ManualLoop.h"
#include "platform/EventLoop.h"

#include <gtest/gtest.h>

#include <thread>

using namespace veyla;
using namespace std::chrono_literals;

TEST(ManualLoop, TimersFireInOrderAtTheirOwnVirtualTime)
{
    test::ManualLoop loop;
    std::vector<std::pair<std::string, double>> fired;
    auto start = loop.clock().now();
    auto stamp = [&](std::string name) {
        fired.emplace_back(std::move(name), std::chrono::duration<double>(loop.clock().now() - start).count());
    };
    // The handles are kept in variables because a destroyed handle cancels its timer.
    auto a = loop.after(3s, [&] { stamp("a3"); });
    auto b = loop.every(2s, [&] { stamp("tick"); });
    auto c = loop.after(2s, [&] { stamp("b2"); loop.post([&] { stamp("posted"); }); });
    loop.advance(5s);
    // At 2s the tick, created first, fires before b2, and the task b2 posts runs before a3 at 3s;
    // the next tick at 4s is the last, since 6s lies beyond the 5s advance.
    std::vector<std::pair<std::string, double>> expected{{"tick", 2}, {"b2", 2}, {"posted", 2}, {"a3", 3}, {"tick", 4}};
    EXPECT_EQ(fired, expected);
    EXPECT_DOUBLE_EQ(std::chrono::duration<double>(loop.clock().now() - start).count(), 5.0);
}

TEST(ManualLoop, InvalidatedOrDestroyedHandlesNeverFire)
{
    test::ManualLoop loop;
    int count = 0;
    auto repeating = loop.every(1s, [&] { ++count; });
    {
        auto dropped = loop.after(1s, [&] { count += 100; });
    }
    loop.advance(2s);
    // Two ticks at 1s and 2s; the dropped timer never added its 100.
    EXPECT_EQ(count, 2);
    repeating.invalidate();
    EXPECT_FALSE(repeating.isValid());
    loop.advance(10s);
    EXPECT_EQ(count, 2);
    // After invalidation no timer is left, so the loop does not keep dead entries.
    EXPECT_FALSE(loop.hasTimers());
}

TEST(ManualLoop, RepeatingTimerCanCancelItselfFromItsTask)
{
    test::ManualLoop loop;
    int count = 0;
    platform::TimerHandle handle;
    // The handle is assigned before the first firing, so the task can invalidate its own timer; it
    // stops at 3 calls, where 10s would otherwise give 10.
    handle = loop.every(1s, [&] {
        if (++count == 3)
            handle.invalidate();
    });
    loop.advance(10s);
    EXPECT_EQ(count, 3);
}

TEST(ManualLoop, WaitUntilRunsTasksPostedFromOtherThreads)
{
    test::ManualLoop loop;
    bool done = false;
    std::thread worker([&] { loop.post([&] { done = true; }); });
    // waitUntil runs tasks posted from the worker thread while it waits, for up to 5s.
    EXPECT_TRUE(loop.waitUntil([&] { return done; }, 5s));
    worker.join();
}

TEST(EventLoop, RunsPostsAndTimersUntilQuit)
{
    platform::EventLoop loop;
    std::vector<int> order;
    auto t = loop.after(20ms, [&] { order.push_back(2); loop.quit(); });
    std::thread worker([&] { loop.post([&] { order.push_back(1); }); });
    loop.run();
    worker.join();
    // The worker's post runs before the 20ms timer, whose quit() then ends run().
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(EventLoop, RunUntilStopsAtTheTimeout)
{
    platform::EventLoop loop;
    int ticks = 0;
    auto t = loop.every(5ms, [&] { ++ticks; });
    // A predicate that never holds returns false after 50ms, and timers still fire during the
    // wait.
    EXPECT_FALSE(loop.runUntil([] { return false; }, 50ms));
    EXPECT_GT(ticks, 0);
    EXPECT_TRUE(loop.runUntil([&] { return ticks > 0; }, 1s));
}
