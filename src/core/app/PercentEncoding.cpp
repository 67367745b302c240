/*
 * Decodes percent escapes byte by byte and rejects the whole text on a broken escape or on invalid
 * UTF-8.
 */
#include "app/PercentEncoding.h"

#include "model/Utf8.h"

namespace veyla::percent {

namespace {
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
} // namespace

std::optional<std::string> removingEncoding(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // A "%" needs two characters after it: in "ab%4" the index of "%" plus two reaches the
        // end, so nothing is returned.
        if (i + 2 >= text.size())
            return std::nullopt;
        int hi = hexValue(text[i + 1]);
        int lo = hexValue(text[i + 2]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        // Hex digits of either case combine as hi*16+lo, so "%2F" gives byte 47.
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    if (!isValidUtf8(out))
        return std::nullopt;
    return out;
}

} // namespace veyla::percent
