#pragma once

#include "DevServer.h"
#include "ManualLoop.h"
#include "TempDir.h"

#include "model/Response.h"
#include "network/Network.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace veyla::test {

inline constexpr const char* trialEvent = "5C07E2B1D49A0F3E8B6D21F";

// A client (Network on a ManualLoop) against a real veyla-devserver on loopback.
class NetworkFixture : public testing::Test {
protected:
    explicit NetworkFixture(DevServerOptions serverOptions = {}) : server(std::move(serverOptions)) {}

    void SetUp() override { makeNetwork(); }

    void makeNetwork(std::size_t maxAnswerBytes = 64u << 20)
    {
        network.reset();
        Network::Options options;
        options.serverAddress = server.baseUrl();
        options.reachable = [this] { return reachable; };
        options.log = [this](std::string_view line) { logLines.emplace_back(line); };
        options.maxAnswerBytes = maxAnswerBytes;
        network = std::make_unique<Network>(loop, session, options);
    }

    // Joins the trial event with the login form, as the login screen does.
    void join(const std::string& name = "Ann Lee", const std::string& code = trialEvent)
    {
        auto answer = send(Router::Login{code, name});
        ASSERT_TRUE(answer.isSuccess()) << answer.error;
        session._event = std::make_shared<Response::Event>(*answer.value, code, name);
    }

    Network::Answer send(const Router::Endpoint& endpoint) { return send(network->request(endpoint)); }
    Network::Answer send(const HTTPRequest& request)
    {
        std::optional<Network::Answer> answer;
        network->send(request, [&](const Network::Answer& a) { answer = a; });
        EXPECT_TRUE(loop.waitUntil([&] { return answer.has_value(); }));
        return answer.value_or(Network::Answer::failure("no answer"));
    }

    // Runs posted answers until a retry timer is armed (or `done` holds).
    bool settle(const std::function<bool()>& done = [] { return false; })
    {
        return loop.waitUntil([&] { return done() || loop.hasTimers(); });
    }

    std::size_t count(std::string_view path) const { return server.requests(path).size(); }

    DevServer server;
    ManualLoop loop;
    Response session;
    bool reachable = true;
    std::vector<std::string> logLines;
    std::unique_ptr<Network> network; // last: goes first, before the loop and the session
};

} // namespace veyla::test
