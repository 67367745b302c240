#include "face/OpenCV.h"

#include "face/FaceDetector.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>
#include <mutex>
#include <optional>

namespace veyla {
namespace {

// Long side of the picture that facesIn() analyses: large enough for a face a tenth of the
// picture wide, small enough to keep a still picture well under a second.
constexpr int accurateSide = 640;

// The reference face is the same picture call after call (the student's face against each
// camera frame), so its feature vector is kept with the detector input it came from.
struct ReferenceFeature {
    cv::Mat input;
    cv::Mat feature;
};

struct Models {
    std::mutex mutex; // guards everything below: the networks keep state between runs
    std::unique_ptr<FaceDetector> detector;
    std::unique_ptr<RecognizerRecord> record;
    std::optional<ReferenceFeature> reference;
};

Models& models()
{
    static Models instance;
    return instance;
}

void diagnose(const char* line)
{
    std::cerr << line << std::endl;
}

cv::Mat stretched(const cv::Mat& matrix)
{
    cv::Mat out;
    cv::resize(matrix, out, cv::Size(OpenCV::detectionSide, OpenCV::detectionSide), 0, 0, cv::INTER_LINEAR);
    return out;
}

Json matchResult(double score, bool match)
{
    return Json{{"score", score}, {"match", match}};
}

Json failedMatch() { return matchResult(-1.0, false); }

bool samePixels(const cv::Mat& a, const cv::Mat& b)
{
    if (a.size() != b.size() || a.type() != b.type())
        return false;
    for (int r = 0; r < a.rows; ++r)
        if (std::memcmp(a.ptr(r), b.ptr(r), a.elemSize() * size_t(a.cols)) != 0)
            return false;
    return true;
}

} // namespace

bool OpenCV::loadModelsWithYunetModelPath(const std::string& yunetModelPath, const std::string& sfaceModelPath)
{
    auto& m = models();
    std::lock_guard lock(m.mutex);
    m.detector.reset();
    m.record.reset();
    m.reference.reset();
    try {
        auto detector = std::make_unique<FaceDetector>(yunetModelPath, cv::Size(detectionSide, detectionSide));
        auto record = std::make_unique<RecognizerRecord>();
        record->recognizer = FaceRecognizer::create(sfaceModelPath);
        if (record->recognizer->distanceType() == FaceRecognizer::l2) {
            record->disType = 1;
            record->l2Threshold = resNetL2Threshold;
        }
        m.detector = std::move(detector);
        m.record = std::move(record);
        return true;
    } catch (const std::exception& e) {
        std::cerr << "Failed to load the face models (" << yunetModelPath << ", " << sfaceModelPath << "): " << e.what() << std::endl;
        return false;
    }
}

bool OpenCV::modelsLoaded()
{
    auto& m = models();
    std::lock_guard lock(m.mutex);
    return m.detector && m.record;
}

int OpenCV::detectFaceCountWithImage(const Image& image)
{
    const cv::Mat matrix = workingMatrix(image);
    if (matrix.empty()) {
        diagnose("Failed to load the image.");
        return -1;
    }
    auto& m = models();
    std::lock_guard lock(m.mutex);
    if (!m.detector) {
        diagnose("Face models are not loaded.");
        return -1;
    }
    try {
        m.detector->setInputSize(cv::Size(detectionSide, detectionSide));
        return m.detector->detect(stretched(matrix)).rows;
    } catch (const cv::Exception& e) {
        std::cerr << "Face detection failed: " << e.what() << std::endl;
        return -1;
    }
}

Json OpenCV::matchFacesWithImage1(const Image& image1, const Image& image2)
{
    const cv::Mat matrix1 = workingMatrix(image1);
    const cv::Mat matrix2 = workingMatrix(image2);
    if (matrix1.empty() || matrix2.empty()) {
        diagnose("Failed to load one of the images.");
        return failedMatch();
    }
    const cv::Mat resized1 = stretched(matrix1);
    const cv::Mat resized2 = stretched(matrix2);

    auto& m = models();
    std::lock_guard lock(m.mutex);
    if (!m.detector || !m.record) {
        diagnose("Face models are not loaded.");
        return failedMatch();
    }
    try {
        m.detector->setInputSize(cv::Size(detectionSide, detectionSide));
        cv::Mat feature1;
        if (m.reference && samePixels(m.reference->input, resized1)) {
            feature1 = m.reference->feature;
        } else {
            const cv::Mat faces1 = m.detector->detect(resized1);
            if (faces1.rows == 0) {
                diagnose("No face detected in image 1.");
                return failedMatch();
            }
            feature1 = m.record->recognizer->feature(resized1, faces1.row(0));
            m.reference = ReferenceFeature{resized1, feature1};
        }

        const cv::Mat faces2 = m.detector->detect(resized2);
        if (faces2.rows == 0) {
            diagnose("No face detected in image 2.");
            return failedMatch();
        }
        const cv::Mat feature2 = m.record->recognizer->feature(resized2, faces2.row(0));

        const auto type = m.record->disType == 0 ? FaceRecognizer::cosine : FaceRecognizer::l2;
        const double score = m.record->recognizer->match(feature1, feature2, type);
        return matchResult(score, verdict(score, *m.record));
    } catch (const cv::Exception& e) {
        std::cerr << "Face matching failed: " << e.what() << std::endl;
        return failedMatch();
    }
}

std::vector<Image> OpenCV::facesIn(const Image& picture)
{
    const cv::Mat matrix = workingMatrix(picture);
    if (matrix.empty())
        return {};
    const double scale = double(accurateSide) / std::max(matrix.cols, matrix.rows);
    const cv::Size size(std::max(1, int(std::lround(matrix.cols * scale))), std::max(1, int(std::lround(matrix.rows * scale))));
    cv::Mat scaled;
    cv::resize(matrix, scaled, size, 0, 0, scale < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
    const double back = double(matrix.cols) / size.width;
    const double backY = double(matrix.rows) / size.height;

    cv::Mat faces;
    {
        auto& m = models();
        std::lock_guard lock(m.mutex);
        if (!m.detector) {
            diagnose("Face models are not loaded.");
            return {};
        }
        try {
            m.detector->setInputSize(size);
            faces = m.detector->detect(scaled);
        } catch (const cv::Exception& e) {
            std::cerr << "Face detection failed: " << e.what() << std::endl;
            return {};
        }
    }

    std::vector<Image> crops;
    const cv::Rect bounds(0, 0, matrix.cols, matrix.rows);
    for (int i = 0; i < faces.rows; ++i) {
        const float* f = faces.ptr<float>(i);
        const int x0 = int(std::floor(f[0] * back));
        const int y0 = int(std::floor(f[1] * backY));
        const int x1 = int(std::ceil((f[0] + f[2]) * back));
        const int y1 = int(std::ceil((f[1] + f[3]) * backY));
        const cv::Rect box = cv::Rect(cv::Point(x0, y0), cv::Point(x1, y1)) & bounds;
        if (box.area() > 0)
            crops.push_back(matrix(box).clone());
    }
    return crops;
}

cv::Mat OpenCV::featureOfFirstFace(const Image& picture)
{
    const cv::Mat matrix = workingMatrix(picture);
    if (matrix.empty())
        return {};
    const cv::Mat resized = stretched(matrix);
    auto& m = models();
    std::lock_guard lock(m.mutex);
    if (!m.detector || !m.record)
        return {};
    try {
        m.detector->setInputSize(cv::Size(detectionSide, detectionSide));
        const cv::Mat faces = m.detector->detect(resized);
        if (faces.rows == 0)
            return {};
        return m.record->recognizer->feature(resized, faces.row(0));
    } catch (const cv::Exception& e) {
        std::cerr << "Face matching failed: " << e.what() << std::endl;
        return {};
    }
}

double OpenCV::compareFeatures(const cv::Mat& feature1, const cv::Mat& feature2)
{
    auto& m = models();
    std::lock_guard lock(m.mutex);
    if (!m.record)
        return std::numeric_limits<double>::quiet_NaN();
    const auto type = m.record->disType == 0 ? FaceRecognizer::cosine : FaceRecognizer::l2;
    return m.record->recognizer->match(feature1, feature2, type);
}

int OpenCV::distanceType()
{
    auto& m = models();
    std::lock_guard lock(m.mutex);
    return m.record ? m.record->disType : -1;
}

double OpenCV::threshold()
{
    auto& m = models();
    std::lock_guard lock(m.mutex);
    if (!m.record)
        return std::numeric_limits<double>::quiet_NaN();
    return m.record->disType == 0 ? m.record->cosineThreshold : m.record->l2Threshold;
}

bool OpenCV::verdict(double score, const RecognizerRecord& record)
{
    // Comparisons with NaN are false, so a NaN score never matches.
    if (record.disType == 0)
        return score >= record.cosineThreshold;
    if (record.disType == 1)
        return score <= record.l2Threshold;
    return false;
}

cv::Mat OpenCV::workingMatrix(const Image& image)
{
    if (image.empty() || image.cols <= 0 || image.rows <= 0 || image.dims != 2 || image.depth() != CV_8U)
        return {};
    cv::Mat out;
    switch (image.channels()) {
    case 1: cv::cvtColor(image, out, cv::COLOR_GRAY2BGR); break;
    case 3: out = image; break; // shared: callers only read it into new matrices
    case 4: cv::cvtColor(image, out, cv::COLOR_BGRA2BGR); break;
    default: break;
    }
    return out;
}

} // namespace veyla
