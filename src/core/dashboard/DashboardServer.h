#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace veyla {

class Network;

// The server requests of the exam window and its chat.
class DashboardServer {
public:
    using DataSource = std::variant<std::filesystem::path, std::string>;

    virtual ~DashboardServer() = default;
    // Outcomes are not shown to the student.
    virtual void sendPrivateChat(const std::string& text) = 0;
    virtual void chatSeen() = 0;
    // The scanned pages as a zip archive; nothing when the server sent none.
    virtual void downloadScans(std::function<void(std::optional<std::string>)> completion) = 0;
    // On the evidence queue.
    virtual void uploadSingle(DataSource data, const std::string& fileName) = 0;
};

class NetworkDashboardServer final : public DashboardServer {
public:
    explicit NetworkDashboardServer(Network& network) : network_(network) {}
    void sendPrivateChat(const std::string& text) override;
    void chatSeen() override;
    void downloadScans(std::function<void(std::optional<std::string>)> completion) override;
    void uploadSingle(DataSource data, const std::string& fileName) override;

private:
    Network& network_;
};

} // namespace veyla
