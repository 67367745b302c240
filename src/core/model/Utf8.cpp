#include "model/Utf8.h"

namespace veyla {

namespace {

// The length of the well-formed sequence at `i`, or 0 with `bad` set to how many bytes form
// the longest invalid prefix (at least one).
std::size_t sequenceAt(std::string_view bytes, std::size_t i, std::size_t& bad)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    const unsigned char c = p[i];
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF; // allowed range of the second byte
    if (c < 0x80) return 1;
    else if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c == 0xE0) { len = 3; lo = 0xA0; }
    else if (c >= 0xE1 && c <= 0xEC) len = 3;
    else if (c == 0xED) { len = 3; hi = 0x9F; }
    else if (c >= 0xEE && c <= 0xEF) len = 3;
    else if (c == 0xF0) { len = 4; lo = 0x90; }
    else if (c >= 0xF1 && c <= 0xF3) len = 4;
    else if (c == 0xF4) { len = 4; hi = 0x8F; }
    std::size_t good = len == 0 ? 0 : 1;
    if (len > 1 && i + 1 < n && p[i + 1] >= lo && p[i + 1] <= hi) {
        good = 2;
        while (good < len && i + good < n && (p[i + good] & 0xC0) == 0x80)
            ++good;
    }
    if (len != 0 && good == len)
        return len;
    bad = good == 0 ? 1 : good;
    return 0;
}

} // namespace

bool isValidUtf8(std::string_view bytes)
{
    std::size_t bad = 0;
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t len = sequenceAt(bytes, i, bad);
        if (len == 0)
            return false;
        i += len;
    }
    return true;
}

std::string utf8Text(std::string_view bytes)
{
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    std::size_t bad = 0;
    for (std::size_t i = 0; i < bytes.size();) {
        if (const std::size_t len = sequenceAt(bytes, i, bad)) {
            out.append(bytes.substr(i, len));
            i += len;
        } else {
            out.append(replacement);
            i += bad;
        }
    }
    return out;
}

std::u32string codePoints(std::string_view bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::u32string out;
    std::size_t bad = 0;
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t len = sequenceAt(bytes, i, bad);
        if (len == 0) {
            out.push_back(U'\uFFFD');
            i += bad;
            continue;
        }
        // The lead byte keeps 7, 5, 4 or 3 bits; each continuation byte 6.
        static constexpr unsigned char leadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
        char32_t cp = p[i] & leadMask[len];
        for (std::size_t k = 1; k < len; ++k)
            cp = (cp << 6) | (p[i + k] & 0x3F);
        out.push_back(cp);
        i += len;
    }
    return out;
}

std::string utf8Encoded(std::u32string_view points)
{
    std::string out;
    for (char32_t c : points) {
        if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)
            c = U'\uFFFD';
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

} // namespace veyla
