#pragma once

#include "platform/MainLoop.h"

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct mosquitto;
struct ssl_ctx_st;

namespace veyla::test {

// The other side of the broker in tests: the instructor's console or the companion phone.
// What it receives is recorded on the main loop, so tests wait for it with waitUntil().
class Peer {
public:
    Peer(platform::MainLoop& loop, const std::filesystem::path& certs, int port, const std::string& clientId = "instructor");
    ~Peer();

    void subscribe(const std::string& topic);
    void publish(const std::string& topic, const std::string& payload);
    bool isSubscribed() const { return subscribed_ > 0; }

    std::vector<std::pair<std::string, std::string>> received; // (topic, payload), main loop only

private:
    platform::MainLoop& loop_;
    std::shared_ptr<ssl_ctx_st> ctx_;
    mosquitto* mosq_ = nullptr;
    int subscribed_ = 0; // main loop only
};

} // namespace veyla::test
