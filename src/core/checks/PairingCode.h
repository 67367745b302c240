#pragma once

#include <optional>
#include <string>
#include <vector>

namespace veyla {

// The QR code the companion phone scans: the pairing text in ISO Latin-1, error correction
// level M (libqrencode, 8-bit mode).
class PairingCode {
public:
    // Dark modules row by row, `width` x `width`, without the quiet zone; empty when the text
    // cannot be encoded.
    struct Matrix {
        int width = 0;
        std::vector<bool> dark;
        bool at(int x, int y) const { return dark[static_cast<std::size_t>(y) * width + x]; }
    };
    static constexpr int quietZone = 4; // modules of light border on every side
    static constexpr int scale = 10;    // pixels per module, drawn without smoothing

    // The UTF-8 text as Latin-1 bytes; none when a character lies outside it.
    static std::optional<std::string> latin1(const std::string& utf8);
    // A text that cannot be encoded gives the code of an empty message.
    static Matrix encode(const std::string& utf8);
};

} // namespace veyla
