#pragma once

#include "model/Url.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veyla {

using Json = nlohmann::json;

// The one set of rules by which server and broker JSON becomes client values.
// Every reader takes an object and a key; a missing key, or a value that is not an
// object, reads as "absent" (never throws) except for the required readers.
namespace json {

// White space and line feeds, as the server pads its texts.
std::string trim(std::string_view text);
std::string lowercased(std::string_view text);

const Json* member(const Json& object, std::string_view key);

std::optional<std::string> trimmedText(const Json& object, std::string_view key);
std::optional<std::string> plainText(const Json& object, std::string_view key);
bool lenientBool(const Json& object, std::string_view key);
std::optional<bool> strictBool(const Json& object, std::string_view key);
std::optional<std::int64_t> lenientInt(const Json& object, std::string_view key);
std::optional<std::int64_t> plainInt(const Json& object, std::string_view key);
// Text read as a decimal integer with an optional sign; absent when empty, not all digits or overflowing.
std::optional<std::int64_t> parseDecimal(std::string_view text);

// Throw AppError "Undefined key `key`" when the member is missing or of another type.
bool requiredBool(const Json& object, std::string_view key);
std::int64_t requiredInt(const Json& object, std::string_view key);
std::string requiredText(const Json& object, std::string_view key);

// A Python-style list written as text: "['a', 'b']".
std::vector<std::string> listText(const Json& object, std::string_view key);

// An address made from text; absent when missing, not text or not a valid address.
std::optional<Url> address(const Json& object, std::string_view key);
// The entries of a list text as addresses: a leading "$" (an entry hidden from the public
// list) is dropped, entries that are not addresses are left out. With onlyPublic, the
// "$" entries are left out instead.
std::vector<Url> addressList(const Json& object, std::string_view key, bool onlyPublic = false);

// Parses without throwing: absent on malformed input.
std::optional<Json> parse(std::string_view text);

} // namespace json
} // namespace veyla
