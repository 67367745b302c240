#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace veyla {

// How the client turns a URL as the system hands it over back into text.
namespace percent {

// Replaces every "%XY" with its byte. Absent when a "%" is not followed by two hex digits
// or when the result is not valid UTF-8, so a garbled link never reaches the parsers.
std::optional<std::string> removingEncoding(std::string_view text);

} // namespace percent
} // namespace veyla
