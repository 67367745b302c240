#include "monitor/ScreenService.h"

#include "monitor/Pictures.h"
#include "storage/Logger.h"

#include <opencv2/imgproc.hpp>

namespace veyla {

std::optional<platform::ScreenPicture> ScreenService::grab()
{
    std::string error;
    auto picture = source_.capture(error);
    if (!picture || picture->width <= 0 || picture->height <= 0 ||
        picture->bgra.size() < static_cast<std::size_t>(picture->width) * picture->height * 4) {
        logger_.log("Unable to capture the screen: " + (error.empty() ? std::string("no picture") : error));
        return std::nullopt;
    }
    return picture;
}

std::optional<Image> ScreenService::capture()
{
    auto picture = grab();
    if (!picture)
        return std::nullopt;
    const cv::Mat bgra(picture->height, picture->width, CV_8UC4, picture->bgra.data());
    Image display;
    cv::cvtColor(bgra, display, cv::COLOR_BGRA2BGR);
    if (examPage)
        return examPage(display);
    return display;
}

std::optional<Image> ScreenService::capture(int width)
{
    if (examPage) {
        // The page is laid over the whole display first.
        auto display = capture();
        if (!display)
            return std::nullopt;
        const pictures::Fit fit = pictures::fitToWidth(display->size(), width);
        if (display->empty() || fit.canvas.empty())
            return Image();
        Image out(fit.canvas, CV_8UC3, cv::Scalar::all(0));
        Image place = out(fit.place);
        cv::resize(*display, place, fit.place.size(), 0, 0, cv::INTER_LINEAR);
        return out;
    }
    auto picture = grab();
    if (!picture)
        return std::nullopt;
    const pictures::Fit fit = pictures::fitToWidth(cv::Size(picture->width, picture->height), width);
    if (fit.canvas.empty())
        return Image();
    // Shrunk while still four bytes a pixel, then only the small picture is converted.
    const cv::Mat bgra(picture->height, picture->width, CV_8UC4, picture->bgra.data());
    cv::Mat shrunk;
    cv::resize(bgra, shrunk, fit.place.size(), 0, 0, cv::INTER_LINEAR);
    Image out(fit.canvas, CV_8UC3);
    if (fit.place.size() != fit.canvas)
        out.setTo(cv::Scalar::all(0));
    Image place = out(fit.place);
    cv::cvtColor(shrunk, place, cv::COLOR_BGRA2BGR);
    return out;
}

} // namespace veyla
