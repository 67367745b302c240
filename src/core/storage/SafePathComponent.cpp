#include "storage/SafePathComponent.h"

namespace veyla {

namespace {
constexpr std::size_t maxComponentBytes = 255; // NAME_MAX of the common Linux file systems
}

std::string safePathComponent(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || byte < 0x20 || byte == 0x7f)
            out += '_';
        else
            out += c;
    }
    if (out.size() > maxComponentBytes) {
        std::size_t cut = maxComponentBytes;
        // Do not cut a UTF-8 sequence in half: back up over continuation bytes.
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80)
            --cut;
        out.resize(cut);
    }
    if (out.empty() || out == "." || out == "..")
        out = std::string(out.size() + 1, '_');
    return out;
}

} // namespace veyla
