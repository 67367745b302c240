#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace veyla::test {

// A blocking TCP connection to host:port (a loopback address); -1 when refused.
int connectLoopback(int port, const std::string& host = "127.0.0.1");

// Sends the request and reads until the peer closes. A peer that stops reading early (an
// answer to a body it refuses) still has its answer read. Absent only when the connection
// is refused.
std::optional<std::string> exchangeLoopback(int port, std::string_view request, const std::string& host = "127.0.0.1");

} // namespace veyla::test
