#pragma once

#include "model/Image.h"
#include "platform/CameraSource.h"

namespace veyla::pictures {

// A camera frame (BGRA) as a picture (BGR).
Image fromFrame(const platform::CameraFrame& frame);

// The height of a picture scaled to `width`, made even: the whole part when it is even,
// else one down when the fraction is below 0.5 and one up otherwise.
int evenHeight(int width, int pictureWidth, int pictureHeight);

// The picture drawn aspect-fit and centred into width x evenHeight (kept when already that
// wide). Empty for an empty picture.
Image scaledToWidth(const Image& picture, int width);

// Where scaledToWidth draws a picture of `size`: the canvas (width x evenHeight) and the
// aspect-fit, centred place in it. An empty canvas when the height comes out at zero.
struct Fit {
    cv::Size canvas;
    cv::Rect place;
};
Fit fitToWidth(cv::Size size, int width);

// The picture at `width` with the height in proportion (no even rule).
Image proportional(const Image& picture, int width);

} // namespace veyla::pictures
