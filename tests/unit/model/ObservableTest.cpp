/*
 * Checks Observable, a list of handlers each tied to an owner held by a shared pointer, and
 * Publishable, which holds a value and notifies observers when it changes. Handlers run in the
 * order they were added, and a handler whose owner has died is skipped. Removal goes by owner, so
 * all of one owner's handlers leave together. The tests also cover a handler removing itself
 * mid-notification, adds racing notifications from another thread, and replay of the current value
 * to a new observer.
 */
#include "model/Publishable.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using namespace veyla;

namespace {

TEST(Observable, NotifiesLivingOwnersInOrderAndForgetsDeadOnes)
{
    Observable<int> list;
    std::vector<std::string> heard;
    auto a = std::make_shared<int>(1);
    auto b = std::make_shared<std::string>("b");
    list.addObserver(a, [&](const int& v) { heard.push_back("a" + std::to_string(v)); });
    list.addObserver(b, [&](const int& v) { heard.push_back("b" + std::to_string(v)); });
    list.notify(1);
    // Dropping the last reference to b is enough to silence its handler; no removeObserver call is
    // made.
    b.reset();
    list.notify(2);
    EXPECT_EQ(heard, (std::vector<std::string>{"a1", "b1", "a2"}));
    EXPECT_FALSE(list.isEmpty());
    // compact() prunes the entry whose owner died, leaving only the one for a.
    list.compact();
    EXPECT_EQ(list.observerCount(), 1u);
    a.reset();
    // isEmpty() turns true once a dies, without another compact().
    EXPECT_TRUE(list.isEmpty());
}

TEST(Observable, RemovesByOwnerIdentity)
{
    Observable<int> list;
    int calls = 0;
    auto a = std::make_shared<int>(0);
    auto b = std::make_shared<int>(0);
    list.addObserver(a, [&](const int&) { calls += 1; });
    list.addObserver(a, [&](const int&) { calls += 10; }); // an owner may hold several here
    list.addObserver(b, [&](const int&) { calls += 100; });
    bool completed = false;
    // The completion has run by the time removeObserver returns, since it is checked on the next
    // line.
    list.removeObserver(a, [&] { completed = true; });
    EXPECT_TRUE(completed);
    list.notify(0);
    EXPECT_EQ(calls, 100);
    list.removeAllObservers();
    list.notify(0);
    EXPECT_EQ(calls, 100);
    EXPECT_TRUE(list.isEmpty());
}

TEST(Observable, AHandlerMayRemoveItselfWhileBeingNotified)
{
    Observable<int> list;
    auto a = std::make_shared<int>(0);
    int calls = 0;
    // The handler removes itself from the list that is calling it; the second notify must then
    // find nothing to call.
    list.addObserver(a, [&](const int&) {
        ++calls;
        list.removeObserver(a);
    });
    list.notify(1);
    list.notify(2);
    EXPECT_EQ(calls, 1);
}

TEST(Observable, ConcurrentAddsAndNotificationsLoseNoObserver)
{
    Observable<int> list;
    std::vector<std::shared_ptr<int>> owners;
    for (int i = 0; i < 400; ++i)
        owners.push_back(std::make_shared<int>(i));
    std::atomic<int> calls{0};
    // The adder thread registers 400 observers while the main thread notifies 200 times. Counts
    // during the race are thrown away, and after join a single notify must reach all 400.
    std::thread adder([&] {
        for (auto& o : owners)
            list.addObserver(o, [&](const int&) { ++calls; });
    });
    for (int i = 0; i < 200; ++i)
        list.notify(i);
    adder.join();
    calls = 0;
    list.notify(0);
    EXPECT_EQ(calls.load(), 400);
}

TEST(Publishable, NotifiesOnlyOnChangeAndSeesTheNewValue)
{
    // Built without the replay flag, so adding an observer reports nothing at once.
    Publishable<bool> recording(false);
    auto owner = std::make_shared<int>(0);
    std::vector<std::pair<bool, bool>> heard; // (argument, value() inside the handler)
    recording.addObserver(owner, [&](const bool& v) { heard.emplace_back(v, recording.value()); });
    EXPECT_TRUE(heard.empty()) << "no replay without isOnFirst";
    // Of the six assignments only false to true, true to false and false to true change the value,
    // giving three notifications. The handler reads value() to show the new value is stored before
    // observers run.
    for (bool v : {false, true, true, false, false, true})
        recording = v;
    EXPECT_EQ(heard, (std::vector<std::pair<bool, bool>>{{true, true}, {false, false}, {true, true}}));
    EXPECT_TRUE(recording.value());
}

TEST(Publishable, ReplaysTheCurrentValueToANewObserverWhenAsked)
{
    // The second argument asks for replay, so the observer added after "scanning" hears that value
    // at once and then "done".
    Publishable<std::string> status("idle", true);
    status.setValue("scanning");
    auto owner = std::make_shared<int>(0);
    std::vector<std::string> heard;
    status.addObserver(owner, [&](const std::string& v) { heard.push_back(v); });
    status.setValue("done");
    EXPECT_EQ(heard, (std::vector<std::string>{"scanning", "done"}));
}

} // namespace
