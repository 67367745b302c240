#include "DevServer.h"

#include "storage/ChildProcess.h"

#include <gtest/gtest.h>

#include <sstream>

namespace veyla::test {
namespace {

// The listening socket's accept queue, as the kernel reports it ("Send-Q" of a listener).
std::optional<long> acceptQueueOf(int port)
{
    const auto result = ChildProcess::run("/usr/bin/ss", {"-Hltn", "sport = :" + std::to_string(port)});
    std::istringstream line(result.output);
    std::string state;
    long received = 0, queue = 0;
    if (!(line >> state >> received >> queue))
        return std::nullopt;
    return queue;
}

// A client's burst of uploads opens several connections at once; with httplib's own backlog
// of 5 the rest were dropped and each waited a second for its handshake to be sent again.
TEST(DevServerListen, TheAcceptQueueHoldsABurstOfConnections)
{
    DevServer server;
    const auto queue = acceptQueueOf(server.port());
    ASSERT_TRUE(queue);
    EXPECT_GE(*queue, 128);

    server.refuseConnections(0.2); // listening again afterwards keeps the size
    ASSERT_TRUE(server.waitUntilListening());
    EXPECT_GE(acceptQueueOf(server.port()).value_or(0), 128);
}

} // namespace
} // namespace veyla::test
