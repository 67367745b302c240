#pragma once

#include <opencv2/core.hpp>

namespace veyla {

// A picture in the core: 8-bit, three channels, BGR order (OpenCV's own layout).
using Image = cv::Mat;

} // namespace veyla
