#pragma once

#include <opencv2/core.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace veyla {

// The one FreeType font of the process: the face fontconfig picks for Arial (Liberation
// Sans on Debian, with Arial's metrics), loaded once and used under one lock, since FreeType
// objects are not thread-safe. Text is UTF-8 and drawn by code point.
class TextFont {
public:
    struct Extent {
        int width = 0;    // sum of the advances
        int height = 0;   // line height, as a text box is measured
        int ascender = 0;
    };

    // The font file fontconfig chooses for `family`; absent when fontconfig finds none.
    static std::optional<std::filesystem::path> find(const std::string& family);

    // False when no font could be loaded; then nothing is drawn.
    static bool usable();
    static Extent measure(std::string_view text, int points);
    // White text blended by coverage onto a BGR picture, its baseline at the row `baseline`.
    static bool draw(cv::Mat& picture, std::string_view text, int x, int baseline, int points);
};

} // namespace veyla
