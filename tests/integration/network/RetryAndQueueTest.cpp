#include "NetworkFixture.h"

#include "network/CurlTransport.h"

#include <gmock/gmock.h>

#include <algorithm>

namespace veyla::test {
namespace {

using Permission = Router::Notification::Permission;
using Upload = Router::Notification::Upload;
using List = Network::Que::List;

const std::string blackList = "mod_api/black_list_mac/";

class Retry : public NetworkFixture {};

TEST_F(Retry, UntilAnsweredWaitsThreeSecondsOrForTheNetworkToReturn)
{
    join();
    struct Case {
        const char* name;
        bool reachable;
        double quiet;     // virtual seconds after the failure with no second try
        double thenAfter; // and the second try follows this much later
    };
    for (const Case& c : {Case{"reachable: 3 s", true, 2.9, 0.1}, Case{"network down: 1 s after it returns", false, 30, 1}}) {
        SCOPED_TRACE(c.name);
        server.reset();
        server.dropConnection(blackList, 1);
        reachable = c.reachable;
        std::optional<Network::Answer> answer;
        network->sendRetrying(network->request(Router::ClientCheck::blackList), [&](const Network::Answer& a) { answer = a; });
        ASSERT_TRUE(settle());
        ASSERT_TRUE(server.waitForRequests(blackList, 1));
        loop.advanceSeconds(c.quiet);
        loop.runPending();
        EXPECT_EQ(count(blackList), 1u);
        reachable = true;
        loop.advanceSeconds(c.thenAfter);
        ASSERT_TRUE(loop.waitUntil([&] { return answer.has_value(); }));
        EXPECT_TRUE(answer->isSuccess());
        EXPECT_EQ(count(blackList), 2u);
        EXPECT_FALSE(loop.hasTimers());
    }
}

TEST_F(Retry, UntilAnsweredOutlastsAServerThatRefusesConnections)
{
    // No request before: the client holds no open connection to slip through.
    const std::string path = "notification/mac_version2/";
    server.refuseConnections(1.5);
    const auto start = loop.clock().now();
    std::optional<Network::Answer> answer;
    int calls = 0;
    network->sendRetrying(network->request(Router::ClientCheck::macVersion2), [&](const Network::Answer& a) {
        answer = a;
        ++calls;
    });
    ASSERT_TRUE(loop.driveUntil([&] { return answer.has_value(); }, platform::seconds(1)));
    EXPECT_TRUE(answer->isSuccess());
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(count(path), 1u); // refused tries never reached it
    EXPECT_GE(loop.clock().now() - start, platform::seconds(3));
}

TEST_F(Retry, BoundedRetryTriesThreeTimesFiveThenTwentySecondsApart)
{
    join();
    server.dropConnection(blackList, -1);
    std::optional<Network::Answer> answer;
    network->send(network->request(Router::ClientCheck::blackList), 2, [&](const Network::Answer& a) { answer = a; });
    for (const auto& [wait, tries] : {std::pair{5.0, 2u}, std::pair{20.0, 3u}}) {
        ASSERT_TRUE(settle());
        ASSERT_TRUE(server.waitForRequests(blackList, tries - 1));
        loop.advanceSeconds(wait - 0.1);
        EXPECT_EQ(count(blackList), tries - 1);
        loop.advanceSeconds(0.1);
        ASSERT_TRUE(server.waitForRequests(blackList, tries));
    }
    ASSERT_TRUE(loop.waitUntil([&] { return answer.has_value(); }));
    EXPECT_FALSE(answer->isSuccess());
    EXPECT_FALSE(loop.hasTimers());
    EXPECT_EQ(count(blackList), 3u);
}

TEST_F(Retry, PollAsksAgainEveryThreeSecondsUntilAllowedIsABoolean)
{
    join();
    const std::string poll = "external_notifications/check_cam_permission/";
    server.setInstructorAnswer("allowNoCamera", false);
    server.answerWith("{\"status\":\"done\",\"allowed\":\"true\"}", poll, 1);
    server.dropConnection(poll, 1);
    std::optional<bool> allowed;
    auto handle = network->poll({Permission::allowNoCamera}, [&](bool a) { allowed = a; });
    for (std::size_t asked = 1; asked <= 2; ++asked) {
        ASSERT_TRUE(settle());
        EXPECT_EQ(count(poll), asked);
        loop.advanceSeconds(2.9);
        EXPECT_EQ(count(poll), asked);
        loop.advanceSeconds(0.1);
    }
    ASSERT_TRUE(loop.waitUntil([&] { return allowed.has_value(); }));
    EXPECT_EQ(allowed, false);
    EXPECT_EQ(count(poll), 3u);

    // A dropped handle stops the poll.
    server.answerWith("{}", poll, -1);
    std::optional<bool> never;
    {
        auto stopped = network->poll({Permission::allowNoCamera}, [&](bool a) { never = a; });
        ASSERT_TRUE(server.waitForRequests(poll, 4));
    }
    loop.runPending();
    loop.advanceSeconds(30);
    EXPECT_EQ(count(poll), 4u);
    EXPECT_FALSE(never);
}

class Queue : public NetworkFixture {};

TEST_F(Queue, ThreeRequestsOnAnIdleQueueGoOutAtOnce)
{
    join();
    const std::string path = "external_notifications/upload_cam/";
    server.delayAnswers(1.0, path, 3);
    TempDir dir;
    writeFile(dir / "cam.jpg", "jpeg");
    std::vector<bool> handled;
    for (int i = 0; i < 3; ++i)
        network->queues().enqueue(List::que, Upload{Upload::camera{dir / "cam.jpg"}}, [&](bool ok) { handled.push_back(ok); });
    EXPECT_TRUE(network->queues().que.empty());
    // All three arrive before any answer is back.
    ASSERT_TRUE(server.waitForRequests(path, 3));
    EXPECT_TRUE(handled.empty());
    ASSERT_TRUE(loop.waitUntil([&] { return handled.size() == 3; }));
    EXPECT_EQ(handled, (std::vector<bool>{true, true, true}));
}

TEST_F(Queue, ABurstKeepsAtMostSixTransfersRunning)
{
    join();
    const std::string path = "external_notifications/upload_cam/";
    const std::size_t running = CurlTransport::maxRunning;
    // The first answers are held back: until one comes, no further request may go out.
    server.delayAnswers(1.0, path, static_cast<int>(running));
    TempDir dir;
    writeFile(dir / "cam.jpg", "jpeg");
    std::vector<bool> handled;
    for (int i = 0; i < 20; ++i)
        network->queues().enqueue(List::que, Upload{Upload::camera{dir / "cam.jpg"}}, [&](bool ok) { handled.push_back(ok); });
    ASSERT_TRUE(server.waitForRequests(path, running));
    EXPECT_FALSE(server.waitForRequests(path, running + 1, std::chrono::milliseconds(300)));
    EXPECT_TRUE(handled.empty());
    ASSERT_TRUE(loop.waitUntil([&] { return handled.size() == 20; }));
    EXPECT_EQ(count(path), 20u);
    EXPECT_EQ(std::count(handled.begin(), handled.end(), true), 20);
}

TEST_F(Queue, StatusDecidesWhatTheHandlerHears)
{
    join();
    const std::string path = "external_notifications/upload_screen/";
    TempDir dir;
    writeFile(dir / "s.jpg", "jpeg");
    struct Case {
        std::string answer;
        bool accepted;
    };
    const std::vector<Case> cases{
        {"{\"status\":\"OK\"}", true},     {"{\"status\":\"Success\"}", true}, {"{\"status\":\"done\"}", true},
        {"{}", true},                      {"{\"status\":5}", true},           {"\"failed\"", true},
        {"<html>oops</html>", true},       {"{\"status\":\"failed\"}", false}, {"{\"status\":\" ok \"}", false},
    };
    for (const List list : {List::que, List::liveStream}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.answer);
            logLines.clear();
            server.answerWith(c.answer, path, 1, "application/json");
            std::optional<bool> handled;
            network->queues().enqueue(list, Upload{Upload::screen{dir / "s.jpg"}}, [&](bool ok) { handled = ok; });
            ASSERT_TRUE(loop.waitUntil([&] { return handled.has_value(); }));
            EXPECT_EQ(*handled, c.accepted);
            if (c.accepted)
                EXPECT_TRUE(logLines.empty());
            else
                EXPECT_THAT(logLines, testing::ElementsAre(testing::StartsWith("Status is not success: ")));
        }
    }
    EXPECT_EQ(logLines.back(), "Status is not success:  ok ");
}

TEST_F(Queue, AQueuedRequestIsRetriedUntilTheServerAnswers)
{
    join();
    const std::string path = "external_notifications/upload_rear_stream/";
    TempDir dir;
    writeFile(dir / "r.jpg", "jpeg");
    server.dropConnection(path, 2);
    std::optional<bool> handled;
    network->queues().enqueue(List::liveStream, Upload{Upload::mobile{dir / "r.jpg"}}, [&](bool ok) { handled = ok; });
    ASSERT_TRUE(loop.driveUntil([&] { return handled.has_value(); }, platform::seconds(1)));
    EXPECT_EQ(handled, true);
    EXPECT_EQ(count(path), 3u);
}

TEST_F(Retry, ProfilePictureIsDownloadedOnceAndShared)
{
    const char* testdata = std::getenv("VEYLA_TESTDATA");
    if (!testdata)
        GTEST_SKIP() << "VEYLA_TESTDATA is not set";
    const std::string picture = std::string(testdata) + "/faces/london_001_neutral.jpg";
    server.addEvent({{"code", "PIC-1"}, {"trial", true}, {"studentImageFile", picture}});
    join("Cleo", "PIC-1");
    ASSERT_TRUE(session.event().studentImage);

    // The first try breaks off: the caller still gets the picture from the next one, 3 s later.
    server.dropConnection("media/PIC-1/student.jpg", 1);
    std::vector<Image> first, second;
    network->downloadProfilePicture([&](const Image& i) { first.push_back(i); });
    EXPECT_TRUE(network->profileDownloadRunning());
    network->downloadProfilePicture([&](const Image& i) { second.push_back(i); });
    // Armed: the second caller's once-a-second look and, once the broken answer is in, the retry.
    ASSERT_TRUE(loop.waitUntil([&] { return loop.timerCount() == 2; }));
    EXPECT_TRUE(server.waitForRequests("media/PIC-1/student.jpg", 1));
    // The 3-second gap before the next try still counts as a running download, so a caller
    // arriving then waits for it instead of starting a second one.
    loop.advanceSeconds(2.9);
    EXPECT_TRUE(network->profileDownloadRunning());
    std::vector<Image> during;
    network->downloadProfilePicture([&](const Image& i) { during.push_back(i); });
    EXPECT_TRUE(network->profileDownloadRunning());
    loop.advanceSeconds(0.1);
    ASSERT_TRUE(loop.waitUntil([&] { return first.size() == 1; }));
    ASSERT_TRUE(session.profileImage());
    EXPECT_FALSE(first[0].empty());
    loop.advanceSeconds(1); // the waiting callers look once a second
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].size(), first[0].size());
    EXPECT_EQ(during.size(), 1u);

    std::vector<Image> third;
    network->downloadProfilePicture([&](const Image& i) { third.push_back(i); });
    EXPECT_EQ(third.size(), 1u);
    EXPECT_EQ(count("media/PIC-1/student.jpg"), 2u);
}

TEST_F(Retry, ProfilePictureThatIsNotAPictureLeavesTheCallerWaiting)
{
    TempDir dir;
    writeFile(dir / "not.jpg", "this is text, not a picture");
    server.addEvent({{"code", "PIC-2"}, {"trial", true}, {"studentImageFile", (dir / "not.jpg").string()}});
    join("Dan", "PIC-2");
    bool called = false, waiterCalled = false;
    network->downloadProfilePicture([&](const Image&) { called = true; });
    network->downloadProfilePicture([&](const Image&) { waiterCalled = true; });
    ASSERT_TRUE(loop.waitUntil([&] { return !network->profileDownloadRunning(); }));
    EXPECT_FALSE(called);
    EXPECT_FALSE(session.profileImage());
    // The second caller's once-a-second look stops: there is nothing left to wait for.
    loop.advanceSeconds(1);
    EXPECT_FALSE(waiterCalled);
    EXPECT_FALSE(loop.hasTimers());

    // Without a picture address the placeholder comes at once.
    session.event().studentImage.reset();
    Image placeholder;
    network->downloadProfilePicture([&](const Image& i) { placeholder = i; });
    EXPECT_FALSE(placeholder.empty());
}

} // namespace
} // namespace veyla::test
