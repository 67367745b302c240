#pragma once

#include "model/Url.h"

#include <optional>
#include <string>
#include <string_view>

namespace veyla::browser {

// What the student types into the address field becomes an address, or nothing.
struct AddressEntry {
    // The search engine's query address; the typed words follow as the value of "q".
    static constexpr std::string_view searchAddress = "https://duckduckgo.com/?q=";

    // Full "http(s)://" addresses and "file:" addresses are used as typed; text whose first
    // part has a dot becomes "http://" + the text; anything else is a web search. Script and
    // inline addresses (javascript:, data:, blob:, vbscript:) typed here are refused: absent.
    // Only what no address may carry (blanks, quotes, non-ASCII, ...) is percent-encoded, so
    // "site.example/a b" stays on its host as "http://site.example/a%20b".
    static std::optional<Url> resolve(std::string_view typed);

    // Percent-encodes every byte an address may not carry unescaped; "%" followed by two hex
    // digits is kept as an escape.
    static std::string encodeForAddress(std::string_view text);
    // Percent-encodes all but letters, digits and "-._~" (a query value).
    static std::string encodeQueryValue(std::string_view text);
};

} // namespace veyla::browser
