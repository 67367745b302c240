#pragma once

#include <filesystem>
#include <string>

namespace veyla::devserver {

// The broker the instructor page publishes its messages to (--broker, --broker-cafile,
// --broker-identity); none when `port` is 0.
struct BrokerSettings {
    std::string host = "127.0.0.1";
    int port = 0;
    std::filesystem::path caFile;
    std::filesystem::path identity; // PEM holding the client certificate and its key
    bool enabled() const { return port > 0; }
};

// Publishes one message with QoS 1 and waits (at most 10 s) for the broker to acknowledge it.
// Returns what went wrong, empty on success.
std::string publish(const BrokerSettings& broker, const std::string& topic, const std::string& payload);

} // namespace veyla::devserver
