#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace veyla::platform {

// A picture of the main display: 32-bit BGRA (alpha unused), rows packed (width * 4 bytes each).
struct ScreenPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bgra;
};

// Grabs the main display. A session that gives no global grab (Wayland without the desktop
// portal's consent) or a display that went away answers none with the reason in `error`.
class ScreenSource {
public:
    virtual ~ScreenSource() = default;
    virtual std::optional<ScreenPicture> capture(std::string& error) = 0;
};

} // namespace veyla::platform
