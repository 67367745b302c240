#pragma once

#include <string>
#include <string_view>

namespace veyla {

// Text from outside (event names, student names, server or link text) that becomes a
// folder or file name passes through here, so that nothing is ever written outside the
// client's folders. The result is one path component: no "/", no NUL or other control
// characters, never "." or "..", never empty, at most 255 bytes. Ordinary names come back
// byte-identical.
std::string safePathComponent(std::string_view text);

} // namespace veyla
