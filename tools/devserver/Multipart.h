#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veyla::devserver {

// One part of a multipart/form-data body. `data` points into the body it was read from.
struct Part {
    std::string name;
    std::optional<std::string> fileName;
    std::string contentType; // value of the part's Content-Type line, as sent
    std::string_view data;
};

// The boundary of a "multipart/form-data; boundary=..." header value, quoted or not.
std::optional<std::string> boundaryOf(std::string_view contentType);

// The parts of a body, or the reason it is not a well-formed multipart body. The header
// names are read without regard to case or the blank after the colon.
struct MultipartResult {
    std::vector<Part> parts;
    std::string error; // empty when well formed
};
MultipartResult parseMultipart(std::string_view body, std::string_view boundary);

// "a=1&b=x y": keys and values percent-decoded, "+" read as a blank.
std::vector<std::pair<std::string, std::string>> parseForm(std::string_view body);
std::string percentDecode(std::string_view text, bool plusIsBlank);
// Everything but letters, digits and "-_.~" as %XX, for a path segment.
std::string percentEncode(std::string_view text);

} // namespace veyla::devserver
