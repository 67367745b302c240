/*
 * Builds the still frames used as video placeholders and episode titles. A background picture from
 * GlobalConstants is scaled to the requested size, or replaced by black when missing. titleImage
 * draws the wall-clock time and a numbered label onto that frame through TextFont, and returns the
 * bare frame when no font is usable.
 */
#include "storage/Utility.h"

#include "storage/DateFormatter.h"
#include "storage/GlobalConstants.h"
#include "storage/TextFont.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>

namespace veyla {

namespace {

constexpr int fontPoints = 20;

cv::Mat backgroundPicture()
{
    const auto file = GlobalConstants::backgroundPicture();
    std::error_code error;
    // A missing file gives an empty Mat, as does an undecodable one from imread, so callers only
    // test empty().
    if (!std::filesystem::is_regular_file(file, error))
        return {};
    return cv::imread(file.string(), cv::IMREAD_COLOR);
}

} // namespace

cv::Mat Utility::placeholderImage(int width, int height)
{
    cv::Mat background = backgroundPicture();
    // A non-positive size skips scaling: the background at its own size, or a single black pixel
    // when there is none.
    if (width <= 0 || height <= 0)
        return background.empty() ? cv::Mat(1, 1, CV_8UC3, cv::Scalar::all(0)) : background;
    if (background.empty())
        return cv::Mat(height, width, CV_8UC3, cv::Scalar::all(0));
    cv::Mat scaled;
    cv::resize(background, scaled, cv::Size(width, height), 0, 0, cv::INTER_CUBIC);
    return scaled;
}

std::string Utility::titleLabel(int attempt, TitleKind kind)
{
    char number[32];
    // "%04d" pads to at least four digits, so 7 becomes "0007" and 12345 stays "12345".
    std::snprintf(number, sizeof number, "%04d", attempt);
    return std::string(kind == TitleKind::camera ? "Face_cheat_" : "Program_cheat_") + number;
}

cv::Mat Utility::titleImage(int attempt, TitleKind kind, int width, int height, platform::Clock::WallTime now)
{
    cv::Mat image = placeholderImage(width, height);
    if (!TextFont::usable())
        return image;
    const std::string time = DateFormatter("HH:mm:ss").string(now);
    const std::string label = titleLabel(attempt, kind);
    const auto first = TextFont::measure(time, fontPoints);
    const auto second = TextFont::measure(label, fontPoints);
    // Line 1's box is centred; line 2's box ends 4 points above it.
    const int firstTop = (image.rows - first.height) / 2;
    // Example: 480 rows and 24-point-high boxes give firstTop 228 and secondTop 228 - 4 - 24 =
    // 200; each baseline is its box top plus the ascender.
    const int secondTop = firstTop - 4 - second.height;
    TextFont::draw(image, time, (image.cols - first.width) / 2, firstTop + first.ascender, fontPoints);
    TextFont::draw(image, label, (image.cols - second.width) / 2, secondTop + second.ascender, fontPoints);
    return image;
}

} // namespace veyla
