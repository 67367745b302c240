#pragma once

#include <string>
#include <string_view>

namespace veyla::browser {

// Chromium switches that would let another program drive or read the exam pages. A release
// build removes them from its environment before the web engine starts.
struct EngineSwitches {
    // The flags text without any "--remote-debugging-..." switch (with or without "=value"),
    // other switches kept in order.
    static std::string withoutRemoteDebugging(std::string_view chromiumFlags);
    // Unsets QTWEBENGINE_REMOTE_DEBUGGING and cleans QTWEBENGINE_CHROMIUM_FLAGS in this
    // process's environment. Returns true when something was removed.
    static bool scrubEnvironment();
};

} // namespace veyla::browser
