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

Image scaledToWidth(const Image& picture, int width)
{
    if (picture.empty())
        return {};
    if (picture.cols == width)
        return picture;
    const int height = evenHeight(width, picture.cols, picture.rows);
    if (height <= 0)
        return {};
    // Aspect-fit and centred: the even rule may leave a line of border at the top or bottom.
    const double scale = std::min(static_cast<double>(width) / picture.cols, static_cast<double>(height) / picture.rows);
    const int w = std::max(1, static_cast<int>(std::lround(picture.cols * scale)));
    const int h = std::max(1, static_cast<int>(std::lround(picture.rows * scale)));
    Image scaled;
    cv::resize(picture, scaled, cv::Size(w, h), 0, 0, cv::INTER_AREA);
    Image out(height, width, picture.type(), cv::Scalar::all(0));
    scaled.copyTo(out(cv::Rect((width - w) / 2, (height - h) / 2, std::min(w, width), std::min(h, height))));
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
