#pragma once

#include "network/HTTPRequest.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace veyla {

// The one transfer thread: runs every request on a libcurl multi handle. Bodies are
// streamed from HTTPBody::Stream, so a file part is never held whole in memory.
class CurlTransport {
public:
    struct Result {
        std::optional<std::string> error; // transport failure
        long statusCode = 0;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        bool truncated = false; // the body went past the limit; the rest was dropped
        // The address or the answer was refused (not http/https, or past a failing limit):
        // `error` says why, nothing of the body is kept, and trying again cannot help.
        bool refused = false;
    };
    // Called on the transfer thread.
    using Done = std::function<void(Result)>;

    CurlTransport();
    // Stops the thread; transfers still running are abandoned without calling back.
    ~CurlTransport();
    CurlTransport(const CurlTransport&) = delete;
    CurlTransport& operator=(const CurlTransport&) = delete;

    // What a body longer than `maxBody` does: cut (`truncated`), or fail the request (`refused`).
    enum class PastLimit { truncate, fail };
    // `maxBody` 0: keep the whole answer. Only http and https are spoken, redirects included.
    void start(const HTTPRequest& request, std::size_t maxBody, Done done, PastLimit past = PastLimit::truncate);

    // Transfers that run at once, as many as the desktop's own HTTP stack allows for one host;
    // the rest wait their turn here, their time limits not yet running. A burst of uploads
    // (an exam's backlog after an outage) would otherwise open a connection each at once,
    // more than a server's accept queue holds, and every connection dropped there waits a
    // second for its handshake to be tried again.
    static constexpr std::size_t maxRunning = 6;

    struct Transfer;

private:
    void run();

    void* multi_ = nullptr; // CURLM*, touched by the transfer thread only (and the wake-up call)
    std::mutex mutex_;      // guards incoming_, stop_
    std::vector<std::unique_ptr<Transfer>> incoming_;
    bool stop_ = false;
    std::thread thread_;
};

} // namespace veyla
