/*
 * Builds an HTTPRequest from a server address, a path and a method, and attaches a body with its
 * headers when one is given.
 */
#include "network/HTTPRequest.h"

#include <cctype>

namespace veyla {

HTTPRequest HTTPRequest::make(const std::string& serverAddress, const std::string& path, const std::string& method,
                              std::optional<HTTPBody> body, const std::string& userAgent)
{
    HTTPRequest request;
    std::string base = serverAddress;
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    std::string tail = path;
    while (!tail.empty() && tail.front() == '/')
        tail.erase(0, 1);
    request.url = base + "/" + tail;
    request.method = method;
    for (auto& c : request.method)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Only a request with a body gets Content-Type and User-Agent headers.
    if (body) {
        request.headers.emplace_back("Content-Type", body->contentTypeHeader());
        request.headers.emplace_back("User-Agent", userAgent);
        // Held as a shared const, so copies of the request share one body.
        request.body = std::make_shared<const HTTPBody>(std::move(*body));
    }
    return request;
}

} // namespace veyla
