#pragma once

#include <opencv2/core.hpp>

#include <array>

namespace veyla {

// Brings a face into the fixed pose the dlib ResNet model was trained on: a 150x150 chip
// with the detector's five landmarks moved onto a template by a similarity transform.
struct FaceAlignment {
    static constexpr int chipSize = 150;
    static const std::array<cv::Point2d, 5> chipLandmarks;

    // Least-squares rotation, uniform scale and shift taking `from` onto `to`.
    static cv::Matx23d similarity(const std::array<cv::Point2d, 5>& from, const std::array<cv::Point2d, 5>& to);
    // The aligned chip of the face described by a detector row.
    static cv::Mat chip(const cv::Mat& image, const cv::Mat& faceRow);
    // The box of the picture the chip of a detector row is cut from (unbounded).
    static cv::Rect2d footprint(const cv::Mat& faceRow);
};

} // namespace veyla
