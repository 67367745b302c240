#pragma once

#include "network/HTTPBody.h"

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace veyla {

// A prepared request: everything the transfer thread needs, and nothing else.
struct HTTPRequest {
    std::string url;
    std::string method = "GET"; // upper case
    std::vector<std::pair<std::string, std::string>> headers;
    std::shared_ptr<const HTTPBody> body; // none when null
    // Idle time allowed while connecting or between data; a long upload that keeps moving is not cut.
    std::chrono::seconds timeout{60};

    // The base address with `path` appended as a path component (one "/" between them,
    // the path's own trailing "/" kept). A body adds its content type and the User-Agent.
    static HTTPRequest make(const std::string& serverAddress, const std::string& path, const std::string& method,
                            std::optional<HTTPBody> body, const std::string& userAgent);
};

} // namespace veyla
