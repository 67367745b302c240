/*
 * Aligns faces for a recognizer by fitting a similarity transform from five detector landmarks
 * onto a fixed template. landmarksOf reads those five points from a detector row. similarity fits
 * rotation, uniform scale and shift in closed form. chip warps the picture with that transform
 * into a 150x150 image. footprint inverts it and maps the chip's corners back, giving the region
 * of the picture the chip covers.
 */
#include "face/FaceAlignment.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace veyla {

// Points in chip pixel coordinates, paired by index with the landmarks landmarksOf reads, so their
// order must match the detector's.
const std::array<cv::Point2d, 5> FaceAlignment::chipLandmarks{{
    {47.783, 45.280}, {103.726, 45.361}, {73.817, 77.411}, {50.528, 98.899}, {100.584, 98.928}}};

cv::Matx23d FaceAlignment::similarity(const std::array<cv::Point2d, 5>& from, const std::array<cv::Point2d, 5>& to)
{
    // Centring both point sets on their means leaves only rotation and scale to solve for.
    cv::Point2d meanFrom, meanTo;
    for (size_t i = 0; i < from.size(); ++i) {
        meanFrom += from[i];
        meanTo += to[i];
    }
    meanFrom /= double(from.size());
    meanTo /= double(to.size());

    // With centred points p and q, the map q = [a -b; b a] p minimises the squared error for
    // a = sum(p.q) / sum(|p|^2) and b = sum(p x q) / sum(|p|^2).
    double dot = 0, cross = 0, norm = 0;
    for (size_t i = 0; i < from.size(); ++i) {
        const cv::Point2d p = from[i] - meanFrom;
        const cv::Point2d q = to[i] - meanTo;
        dot += p.x * q.x + p.y * q.y;
        cross += p.x * q.y - p.y * q.x;
        norm += p.x * p.x + p.y * p.y;
    }
    // The squared norm is zero only when all source points coincide; the result is then a pure
    // shift of mean onto mean.
    if (norm <= 0)
        return cv::Matx23d(1, 0, meanTo.x - meanFrom.x, 0, 1, meanTo.y - meanFrom.y);
    const double a = dot / norm;
    const double b = cross / norm;
    // The shift is meanTo minus the rotated, scaled meanFrom, so the source mean lands exactly on
    // the target mean.
    return cv::Matx23d(a, -b, meanTo.x - (a * meanFrom.x - b * meanFrom.y),
                       b, a, meanTo.y - (b * meanFrom.x + a * meanFrom.y));
}

namespace {

// Columns 4 to 13 of a float row hold the five points as x, y pairs; the row must be CV_32F with
// at least 14 columns.
std::array<cv::Point2d, 5> landmarksOf(const cv::Mat& faceRow)
{
    std::array<cv::Point2d, 5> landmarks;
    for (int n = 0; n < 5; ++n)
        landmarks[size_t(n)] = {faceRow.at<float>(0, 4 + 2 * n), faceRow.at<float>(0, 5 + 2 * n)};
    return landmarks;
}

} // namespace

cv::Rect2d FaceAlignment::footprint(const cv::Mat& faceRow)
{
    cv::Matx23d back;
    // The inverse maps chip pixels back into picture coordinates.
    cv::invertAffineTransform(similarity(landmarksOf(faceRow), chipLandmarks), back);
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    // For a rotated face the four corners form a tilted square; the box is their axis-aligned
    // bounds.
    for (const cv::Point2d corner : {cv::Point2d(0, 0), cv::Point2d(chipSize, 0), cv::Point2d(0, chipSize), cv::Point2d(chipSize, chipSize)}) {
        const cv::Vec2d p = back * cv::Vec3d(corner.x, corner.y, 1);
        x0 = std::min(x0, p[0]);
        y0 = std::min(y0, p[1]);
        x1 = std::max(x1, p[0]);
        y1 = std::max(y1, p[1]);
    }
    // It may reach beyond the picture or have negative coordinates.
    return {x0, y0, x1 - x0, y1 - y0};
}

cv::Mat FaceAlignment::chip(const cv::Mat& image, const cv::Mat& faceRow)
{
    cv::Mat out;
    // Chip pixels that fall outside the picture are filled with black.
    cv::warpAffine(image, out, cv::Mat(similarity(landmarksOf(faceRow), chipLandmarks)), cv::Size(chipSize, chipSize), cv::INTER_LINEAR,
                   cv::BORDER_CONSTANT, cv::Scalar::all(0));
    return out;
}

} // namespace veyla
