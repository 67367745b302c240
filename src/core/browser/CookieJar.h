#pragma once

#include "model/Url.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace veyla::browser {

// The web engine's cookies, mirrored as it adds and removes them, so that requests the client
// makes itself (the typed-address probe, downloads) carry the student's session. The engine
// gives no response headers for a navigation; its cookie store is the one true source.
// Any thread may ask; the engine's side writes on the main loop.
class CookieJar {
public:
    struct Cookie {
        std::string name;
        std::string value;
        // A leading "." (or `hostOnly` false) makes it a domain cookie; else it is sent to that
        // host only.
        std::string domain;
        std::string path = "/";
        bool secure = false;
        bool hostOnly = true;
        std::optional<std::chrono::system_clock::time_point> expires; // a session cookie when absent
    };

    using Now = std::function<std::chrono::system_clock::time_point()>;
    explicit CookieJar(Now now = {});

    // Replaces the cookie of the same name, domain and path.
    void add(Cookie cookie);
    void remove(const std::string& name, const std::string& domain, const std::string& path);
    void clear();

    // The "Cookie" header value for a request to the address ("" when none applies): cookies
    // whose domain and path match, secure ones only over https, expired ones left out; longer
    // paths first.
    std::string headerFor(const Url& address) const;
    std::size_t size() const;

private:
    static std::string normalDomain(const std::string& domain);
    Now now_;
    mutable std::mutex mutex_; // guards cookies_
    std::vector<Cookie> cookies_;
};

} // namespace veyla::browser
