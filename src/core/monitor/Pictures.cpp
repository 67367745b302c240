#include "monitor/Pictures.h"

#include <opencv2/imgproc.hpp>

#include <cmath>

namespace veyla::pictures {

Image fromFrame(const platform::CameraFrame& frame)
{
    if (frame.width <= 0 || frame.height <= 0 || frame.bgra.size() < static_cast<std::size_t>(frame.width) * frame.height * 4)
        return {};
    const cv::Mat bgra(frame.height, frame.width, CV_8UC4, const_cast<std::uint8_t*>(frame.bgra.data()));
    Image bgr;
    cv::cvtColor(bgra, bgr, cv::COLOR_BGRA2BGR);
    return bgr;
}

int evenHeight(int width, int pictureWidth, int pictureHeight)
{
    if (pictureWidth <= 0)
        return 0;
    const double exact = static_cast<double>(width) / pictureWidth * pictureHeight;
    const double whole = std::floor(exact);
    int h = static_cast<int>(whole);
    if (h % 2 != 0)
        h += exact - whole < 0.5 ? -1 : 1;
    return h;
}

Fit fitToWidth(cv::Size size, int width)
{
    const int height = evenHeight(width, size.width, size.height);
    if (height <= 0 || size.height <= 0)
        return {};
    // Aspect-fit and centred: the even rule may leave a line of border at the top or bottom.
    const double scale = std::min(static_cast<double>(width) / size.width, static_cast<double>(height) / size.height);
    const int w = std::min(width, std::max(1, static_cast<int>(std::lround(size.width * scale))));
    const int h = std::min(height, std::max(1, static_cast<int>(std::lround(size.height * scale))));
    return {cv::Size(width, height), cv::Rect((width - w) / 2, (height - h) / 2, w, h)};
}

Image scaledToWidth(const Image& picture, int width)
{
    if (picture.empty())
        return {};
    if (picture.cols == width)
        return picture;
    const Fit fit = fitToWidth(picture.size(), width);
    if (fit.canvas.empty())
        return {};
    Image out(fit.canvas, picture.type(), cv::Scalar::all(0));
    Image place = out(fit.place);
    cv::resize(picture, place, fit.place.size(), 0, 0, cv::INTER_AREA);
    return out;
}

Image proportional(const Image& picture, int width)
{
    if (picture.empty() || picture.cols <= 0)
        return {};
    const int height = std::max(1, static_cast<int>(std::lround(static_cast<double>(width) / picture.cols * picture.rows)));
    Image out;
    cv::resize(picture, out, cv::Size(width, height), 0, 0, cv::INTER_AREA);
    return out;
}

} // namespace veyla::pictures
