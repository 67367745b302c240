/*
 * Strips remote-debugging switches from the web engine's two environment variables. The flags text
 * is split on blanks, cleaned word by word, and written back only when the result differs.
 */
#include "browser/EngineSwitches.h"

#include <cstdlib>
#include <sstream>

namespace veyla::browser {

std::string EngineSwitches::withoutRemoteDebugging(std::string_view chromiumFlags)
{
    std::istringstream words{std::string(chromiumFlags)};
    std::string word;
    std::string out;
    bool dropNext = false;
    // Words are rejoined with single spaces, so runs of blanks collapse: "--a  --b" comes back as
    // "--a --b".
    while (words >> word) {
        if (dropNext) {
            dropNext = false;
            if (word.rfind("-", 0) != 0)
                continue; // the value of "--remote-debugging-port 9222"
        }
        if (word.rfind("--remote-debugging", 0) == 0 || word.rfind("-remote-debugging", 0) == 0) {
            // Without "=", the value may be the next word. That word is dropped unless it starts
            // with "-", so "--remote-debugging-port --x" keeps "--x".
            dropNext = word.find('=') == std::string::npos;
            continue;
        }
        if (!out.empty())
            out += ' ';
        out += word;
    }
    return out;
}

bool EngineSwitches::scrubEnvironment()
{
    bool removed = false;
    if (std::getenv("QTWEBENGINE_REMOTE_DEBUGGING")) {
        ::unsetenv("QTWEBENGINE_REMOTE_DEBUGGING");
        removed = true;
    }
    if (const char* flags = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS")) {
        const std::string cleaned = withoutRemoteDebugging(flags);
        if (cleaned != flags) {
            ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", cleaned.c_str(), 1);
            removed = true;
        }
    }
    return removed;
}

} // namespace veyla::browser
