#pragma once

#include "model/Publishable.h"

#include <optional>
#include <string>
#include <string_view>

namespace veyla {

// The companion service program reports through the client's URL scheme:
// "veyla://service?" + the percent-encoded JSON {"isRecording": true|false}.
class ServiceMessage {
public:
    static constexpr std::string_view host = "service";
    static constexpr std::string_view serviceBundleIdentifier = "com.veyla.service";

    // True when the URL's host is the service host (compared without regard to case).
    static bool isServiceMessage(std::string_view url);

    // Publishes the recording flag; returns the log line for every other outcome.
    static std::optional<std::string> deliver(std::string_view url, Publishable<bool>& isRecording);

    // Parts of a URL as written: absent when it has no "//" authority or no "?".
    static std::optional<std::string> hostOf(std::string_view url);
    static std::optional<std::string> queryOf(std::string_view url);
};

} // namespace veyla
