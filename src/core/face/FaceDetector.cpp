/*
 * Runs the YuNet face detector in one of two ways, chosen by VEYLA_FACE_DETECTOR_YN. When it is
 * set, the library's FaceDetectorYN runs the model and returns its rows directly. Otherwise the
 * network runs through cv::dnn, and each stride's outputs are decoded here into the same 15-float
 * rows, after which non-maximum suppression keeps the best ones. Either way Impl holds the
 * network, and in the decoding build also its reused input blob and outputs, so every detect()
 * call changes state kept in the instance.
 */
#include "face/FaceDetector.h"

#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>
#if VEYLA_FACE_DETECTOR_YN
#include <opencv2/objdetect.hpp>
#endif

#include <algorithm>
#include <cmath>
#include <vector>

namespace veyla {

#if VEYLA_FACE_DETECTOR_YN

struct FaceDetector::Impl {
    cv::Ptr<cv::FaceDetectorYN> detector;
};

FaceDetector::FaceDetector(const std::string& modelPath, cv::Size inputSize)
    : impl_(std::make_unique<Impl>()), inputSize_(inputSize)
{
    // The empty second argument is the config path. The thresholds, topK, backend and target are
    // the class's fixed settings.
    impl_->detector = cv::FaceDetectorYN::create(modelPath, "", inputSize, scoreThreshold, nmsThreshold, topK, backend, target);
}

FaceDetector::~FaceDetector() = default;

void FaceDetector::setInputSize(cv::Size size)
{
    inputSize_ = size;
    // FaceDetectorYN checks its input against the size set here, so it must follow the image size
    // the caller will pass.
    impl_->detector->setInputSize(size);
}

cv::Mat FaceDetector::detect(const cv::Mat& image)
{
    cv::Mat faces;
    impl_->detector->detect(image, faces);
    return faces;
}

#else

namespace {

// The three feature-map scales. A 320x320 input gives grids of 40x40, 20x20 and 10x10 cells.
constexpr int strides[] = {8, 16, 32};
constexpr int divisor = 32;

// Rounds up to a multiple of the largest stride so every grid divides exactly. For example, 300
// becomes 320 and 320 stays 320.
int padded(int length) { return ((length - 1) / divisor + 1) * divisor; }

} // namespace

struct FaceDetector::Impl {
    cv::dnn::Net net;
    std::vector<std::string> outputNames;
    // Kept between runs, so that a detection a second does not map fresh pages each time.
    cv::Mat blob;
    std::vector<cv::Mat> out;
};

FaceDetector::FaceDetector(const std::string& modelPath, cv::Size inputSize)
    : impl_(std::make_unique<Impl>()), inputSize_(inputSize)
{
    impl_->net = cv::dnn::readNet(modelPath);
    CV_Assert(!impl_->net.empty());
    impl_->net.setPreferableBackend(backend);
    impl_->net.setPreferableTarget(target);
    // Outputs are read by name so that the decoder does not depend on the graph's order.
    for (const char* kind : {"cls", "obj", "bbox", "kps"})
        for (int stride : strides)
            impl_->outputNames.push_back(std::string(kind) + "_" + std::to_string(stride));
}

FaceDetector::~FaceDetector() = default;

// Only recorded: the decoder reads inputSize_ on each call to size the padding and the grids.
void FaceDetector::setInputSize(cv::Size size) { inputSize_ = size; }

cv::Mat FaceDetector::detect(const cv::Mat& image)
{
    CV_Assert(!image.empty() && image.type() == CV_8UC3 && image.size() == inputSize_);
    const int padW = padded(inputSize_.width);
    const int padH = padded(inputSize_.height);
    cv::Mat input = image;
    // Black padding goes only on the right and bottom, so decoded coordinates still match the
    // unpadded image.
    if (padW != image.cols || padH != image.rows)
        cv::copyMakeBorder(image, input, 0, padH - image.rows, 0, padW - image.cols, cv::BORDER_CONSTANT, cv::Scalar::all(0));

    cv::dnn::blobFromImage(input, impl_->blob);
    impl_->net.setInput(impl_->blob);
    std::vector<cv::Mat>& out = impl_->out;
    impl_->net.forward(out, impl_->outputNames);

    std::vector<cv::Mat> rows;
    std::vector<cv::Rect2i> boxes;
    std::vector<float> scores;
    for (size_t i = 0; i < std::size(strides); ++i) {
        const int stride = strides[i];
        const int cols = padW / stride;
        const int gridRows = padH / stride;
        const auto* cls = out[i].ptr<float>();
        const auto* obj = out[i + 3].ptr<float>();
        const auto* bbox = out[i + 6].ptr<float>();
        const auto* kps = out[i + 9].ptr<float>();
        for (int r = 0; r < gridRows; ++r) {
            for (int c = 0; c < cols; ++c) {
                // One cell per index: bbox holds 4 values and kps 10 values per cell.
                const size_t idx = size_t(r) * cols + c;
                const float clsScore = std::clamp(cls[idx], 0.f, 1.f);
                const float objScore = std::clamp(obj[idx], 0.f, 1.f);
                // The geometric mean of the clamped class and objectness scores. For example, 0.64
                // and 0.25 give 0.4, which falls below the 0.6 threshold.
                const float score = std::sqrt(clsScore * objScore);
                if (score < scoreThreshold)
                    continue; // would be dropped by the suppression below anyway
                cv::Mat face(1, 15, CV_32F);
                auto* f = face.ptr<float>();
                // The centre is the cell plus its predicted offset, scaled by the stride. With
                // stride 16, c=10 and offset 0.5 this gives cx=168. A size prediction of 1 gives
                // w=e*16≈43.5, so the box's left edge is at about 146.
                const float cx = (c + bbox[idx * 4 + 0]) * stride;
                const float cy = (r + bbox[idx * 4 + 1]) * stride;
                const float w = std::exp(bbox[idx * 4 + 2]) * stride;
                const float h = std::exp(bbox[idx * 4 + 3]) * stride;
                f[0] = cx - w / 2.f;
                f[1] = cy - h / 2.f;
                f[2] = w;
                f[3] = h;
                for (int n = 0; n < 5; ++n) {
                    // Landmarks are cell-relative offsets like the centre, with no exponent.
                    f[4 + 2 * n] = (kps[idx * 10 + 2 * n] + c) * stride;
                    f[5 + 2 * n] = (kps[idx * 10 + 2 * n + 1] + r) * stride;
                }
                f[14] = score;
                // NMSBoxes takes integer rectangles. The float row in `rows` keeps the exact
                // values.
                boxes.emplace_back(int(f[0]), int(f[1]), int(w), int(h));
                scores.push_back(score);
                rows.push_back(face);
            }
        }
    }

    std::vector<int> keep;
    // The indices come back in descending score order, which gives the best-first order of the
    // rows.
    cv::dnn::NMSBoxes(boxes, scores, scoreThreshold, nmsThreshold, keep, 1.f, topK);
    cv::Mat faces;
    for (int k : keep)
        faces.push_back(rows[size_t(k)]);
    return faces;
}

#endif

} // namespace veyla
