#pragma once

#include <opencv2/core.hpp>

#include <memory>
#include <string>

// OpenCV 4.6's FaceDetectorYN expects the outputs of the older YuNet model, so before 4.8
// the detector runs the network itself and decodes its outputs; from 4.8 on the library's
// own detector reads this model and gives the same rows.
#if CV_VERSION_MAJOR > 4 || (CV_VERSION_MAJOR == 4 && CV_VERSION_MINOR >= 8)
#define VEYLA_FACE_DETECTOR_YN 1
#else
#define VEYLA_FACE_DETECTOR_YN 0
#endif

namespace veyla {

// The YuNet face detector with fixed settings. Each detected face is one row of 15 floats:
// box x, y, width, height, then the five landmarks (right eye, left eye, nose tip, right and
// left mouth corner) as x, y pairs, then the score; rows come best score first.
class FaceDetector {
public:
    static constexpr float scoreThreshold = 0.6f;
    static constexpr float nmsThreshold = 0.3f;
    static constexpr int topK = 5000;
    static constexpr int backend = 3; // the library's own DNN backend
    static constexpr int target = 0;  // CPU

    // Throws cv::Exception or AppError when the model file cannot be read.
    FaceDetector(const std::string& modelPath, cv::Size inputSize);
    ~FaceDetector();
    FaceDetector(const FaceDetector&) = delete;
    FaceDetector& operator=(const FaceDetector&) = delete;

    void setInputSize(cv::Size size);
    cv::Size inputSize() const { return inputSize_; }

    // `image` is 8-bit BGR of exactly the input size; the result has one row per face
    // (CV_32F, 15 columns), or is empty when there is none.
    cv::Mat detect(const cv::Mat& image);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    cv::Size inputSize_;
};

} // namespace veyla
