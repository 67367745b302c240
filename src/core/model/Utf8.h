#pragma once

#include <string>
#include <string_view>

namespace veyla {

// Whether the bytes are UTF-8 text: no stray or missing continuation bytes, no overlong forms,
// no UTF-16 surrogates, nothing past U+10FFFF.
bool isValidUtf8(std::string_view bytes);

// The bytes as UTF-8 text: each maximal invalid prefix of a sequence becomes one U+FFFD.
std::string utf8Text(std::string_view bytes);

// The code points of the bytes, read the same way: each maximal invalid prefix is one U+FFFD.
std::u32string codePoints(std::string_view bytes);

// Code points back to UTF-8; surrogates and values past U+10FFFF become U+FFFD.
std::string utf8Encoded(std::u32string_view points);

} // namespace veyla
