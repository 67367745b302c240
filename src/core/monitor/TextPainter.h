#pragma once

#include <opencv2/core.hpp>

#include <string>

namespace veyla {

// White text in Liberation Sans (Arial's metrics) drawn with FreeType onto a BGR picture.
class TextPainter {
public:
    // `baseline` is the top-left-origin row of the text's baseline; false when the font is missing.
    static bool draw(cv::Mat& picture, const std::string& text, int x, int baseline, int points);
};

} // namespace veyla
