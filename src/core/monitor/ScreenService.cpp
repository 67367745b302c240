#include "monitor/ScreenService.h"

#include "storage/Logger.h"

#include <opencv2/imgproc.hpp>

namespace veyla {

std::optional<Image> ScreenService::capture()
{
    std::string error;
    auto picture = source_.capture(error);
    if (!picture || picture->width <= 0 || picture->height <= 0 ||
        picture->bgra.size() < static_cast<std::size_t>(picture->width) * picture->height * 4) {
        logger_.log("Unable to capture the screen: " + (error.empty() ? std::string("no picture") : error));
        return std::nullopt;
    }
    const cv::Mat bgra(picture->height, picture->width, CV_8UC4, picture->bgra.data());
    Image display;
    cv::cvtColor(bgra, display, cv::COLOR_BGRA2BGR);
    if (examPage)
        return examPage(display);
    return display;
}

} // namespace veyla
