#pragma once

#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veyla::test {

class TempDir;

// One HTTP request exactly as veyla-devserver received it.
struct ReceivedRequest {
    struct FilePart {
        std::string field;       // the part's name
        std::string fileName;    // the part's filename, as sent
        std::string contentType; // the part's Content-Type line value, as sent (quotes included)
        std::uint64_t size = 0;
    };

    std::int64_t id = 0;
    std::string method;
    std::string path;  // without the query: "/mod_api/inv_stu_start_exam/"
    std::string query; // raw text after "?", empty when none
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;             // the exact bytes, at most the first MiB
    std::uint64_t bodyLength = 0; // everything that arrived
    // Text parameters as the server read them (multipart text parts or the URL-encoded form).
    std::map<std::string, std::string> params;
    std::vector<FilePart> files;

    // First value of a header (name compared without case); empty when absent.
    std::string header(std::string_view name) const;
    bool hasHeader(std::string_view name) const;
    bool bodyComplete() const { return body.size() == bodyLength; }
};

// One file the server stored from an upload.
struct StoredUpload {
    std::int64_t id = 0;
    std::int64_t requestId = 0;
    std::string endpoint; // request path
    std::string event;    // event code as sent
    std::string student;  // student folder name
    std::string field;    // multipart part name
    std::string fileName; // original file name as sent
    std::filesystem::path storedPath;
    std::uint64_t size = 0;
};

struct DevServerOptions {
    // Written to a file and handed over with --events; without it the default events file is used.
    std::optional<nlohmann::json> events;
    // Further command-line flags, e.g. {"--delay", "2"}.
    std::vector<std::string> args;
    // The loopback address it listens on (127.0.0.2 and .3 are other hosts to a browser).
    std::string host = "127.0.0.1";
};

// Runs a real veyla-devserver on a free loopback port with a fresh data folder for one test,
// and talks to its admin API. The process is stopped by its PID on destruction.
class DevServer {
public:
    explicit DevServer(DevServerOptions options = {});
    ~DevServer();
    DevServer(const DevServer&) = delete;
    DevServer& operator=(const DevServer&) = delete;

    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    // "http://127.0.0.1:<port>/": the client's server base address.
    std::string baseUrl() const;
    std::string url(std::string_view path) const;
    const std::filesystem::path& dataDir() const;

    // Requests received (admin calls excluded), oldest first. A path filter compares the
    // path without its query; the leading "/" is optional.
    std::vector<ReceivedRequest> requests(std::string_view path = {}) const;
    std::optional<ReceivedRequest> lastRequest(std::string_view path = {}) const;
    // For tests whose client works on real threads: polls until `count` requests for the path arrived.
    bool waitForRequests(std::string_view path, std::size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
    std::vector<StoredUpload> uploads() const;
    nlohmann::json students() const;
    nlohmann::json chats() const;
    nlohmann::json answers() const;
    // Forgets requests, uploads, students, faults and instructor answers (stored files stay on disk).
    void reset();
    // Adds or replaces an event (same members as in the events file).
    void addEvent(const nlohmann::json& event);

    // Faults. `path` limits a fault to one request path (empty: every path); `count` is how
    // many answers it affects (negative: until cleared).
    void delayAnswers(double seconds, std::string_view path = {}, int count = -1);
    void answerNonJson(std::string_view path = {}, int count = -1);
    void answerFailed(std::string_view path = {}, int count = -1);
    // Any body, e.g. "\"ok\"", "{\"status\":\"OK\"}" or "{}".
    void answerWith(std::string_view body, std::string_view path = {}, int count = -1,
                    std::string_view contentType = "application/json");
    // A body of `bytes` bytes that is not JSON; `chunked` leaves its length unannounced.
    void answerHuge(std::uint64_t bytes, std::string_view path = {}, int count = -1, bool chunked = false);
    // A 302 answer sending the client to `location`.
    void redirectTo(std::string_view location, std::string_view path = {}, int count = -1);
    // Announces a body, sends part of it and closes the connection.
    void dropConnection(std::string_view path = {}, int count = -1);
    void clearFaults();
    // Stops listening for `seconds`, then listens again on the same port. Returns once
    // connections are refused.
    void refuseConnections(double seconds);
    // Waits until the server accepts connections again.
    bool waitUntilListening(std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

    // The instructor's answer to one kind of request: "allowNoCamera", "allowNoMic",
    // "allowVirtualMachine", "checkMobileServer", "allowManualAdmition", "checkMobilePermition",
    // or "mobileEntered" (the companion presence check). The decision becomes visible to
    // polls `afterSeconds` after the first request or poll, and not before poll `afterPolls` + 1.
    void setInstructorAnswer(std::string_view kind, bool allowed, double afterSeconds = 0, int afterPolls = 0);

    // Raw admin call: method "GET"/"POST"/"DELETE", path below "/admin/". Throws on transport errors.
    nlohmann::json admin(std::string_view method, std::string_view path,
                         const nlohmann::json& body = nullptr) const;

    // Path of the built server program.
    static std::filesystem::path program();

private:
    void addFault(const nlohmann::json& fault);

    std::unique_ptr<TempDir> dir_;
    std::filesystem::path dataDir_;
    pid_t pid_ = -1;
    int port_ = 0;
    std::string host_ = "127.0.0.1";
};

} // namespace veyla::test
