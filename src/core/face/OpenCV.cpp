#include "face/OpenCV.h"

#include "face/FaceAlignment.h"
#include "face/FaceDetector.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <cstring>
#include <iostream>
#include <limits>
#include <map>
#include <mutex>
#include <optional>

namespace veyla {
namespace {

constexpr int detectionDivisor = 32;
constexpr int tallestDetection = 2 * OpenCV::detectionSide;
// A network is built for each input size it meets (a camera's frames all share one); the few
// most recent are kept so that alternating callers do not rebuild them.
constexpr size_t keptDetectors = 4;
// A network holds several megabytes of buffers for its input size once it has run: one that
// has not run for this many detections (the profile picture's size, once a camera ticks) goes.
constexpr unsigned long idleDetections = 8;
// Faces wider than this are first brought down with area averaging, which the recognizer's
// bilinear cut of its chip does not do. Chosen with `veyla-tool face calibrate`: of the
// widths tried (80 to 240) it kept the test photographs' worst same-person distance and
// moved the calibration set's closest impostors furthest away.
constexpr float largestChipFace = 80;

// The reference face is the same picture call after call (the student's face against each
// camera frame), so its feature vector is kept with a copy of the pixels it came from.
struct ReferenceFeature {
    cv::Mat picture;
    cv::Mat feature;
};

struct SizedDetector {
    std::unique_ptr<FaceDetector> detector;
    cv::Mat canvas; // the network's input, kept: a fresh one each second only feeds page faults
    unsigned long lastUse = 0;
};

// The picture facesIn cut its crops from. The camera monitor compares the first crop right
// after; with this the comparison embeds the face the tick found in the whole picture instead
// of looking for it again in the crop, at an input size of its own.
struct LastFound {
    cv::Mat picture;   // a copy: the caller may draw on its frame before comparing
    cv::Mat faces;     // the detector's rows in the picture's coordinates
    cv::Mat firstCrop; // shares the first crop handed out
    cv::Rect firstBox; // where that crop was cut
};

struct Models {
    std::mutex mutex; // guards everything below: the networks keep state between runs
    std::string detectorPath;
    std::string recognizerPath;
    std::map<std::pair<int, int>, SizedDetector> detectors; // by padded input width and height
    unsigned long uses = 0;
    std::unique_ptr<RecognizerRecord> record;
    std::optional<ReferenceFeature> reference;
    std::optional<LastFound> lastFound;

    bool loaded() const { return !detectors.empty() && record; }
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

Json matchResult(double score, bool match)
{
    return Json{{"score", score}, {"match", match}};
}

Json failedMatch() { return matchResult(OpenCV::failureScore, false); }

bool samePixels(const cv::Mat& a, const cv::Mat& b)
{
    if (a.size() != b.size() || a.type() != b.type())
        return false;
    for (int r = 0; r < a.rows; ++r)
        if (std::memcmp(a.ptr(r), b.ptr(r), a.elemSize() * size_t(a.cols)) != 0)
            return false;
    return true;
}

int padded(int length) { return ((length - 1) / detectionDivisor + 1) * detectionDivisor; }

SizedDetector& detectorFor(Models& m, cv::Size size)
{
    auto& slot = m.detectors[{size.width, size.height}];
    if (!slot.detector) {
        if (m.detectors.size() > keptDetectors) {
            auto oldest = m.detectors.end();
            for (auto it = m.detectors.begin(); it != m.detectors.end(); ++it)
                if (it->second.detector && (oldest == m.detectors.end() || it->second.lastUse < oldest->second.lastUse))
                    oldest = it;
            if (oldest != m.detectors.end())
                m.detectors.erase(oldest);
        }
        try {
            slot.detector = std::make_unique<FaceDetector>(m.detectorPath, size);
        } catch (...) {
            m.detectors.erase({size.width, size.height});
            throw;
        }
    }
    slot.lastUse = ++m.uses;
    const size_t before = m.detectors.size();
    for (auto it = m.detectors.begin(); it != m.detectors.end();)
        it = m.uses - it->second.lastUse > idleDetections ? m.detectors.erase(it) : std::next(it);
#ifdef __GLIBC__
    if (m.detectors.size() < before)
        malloc_trim(0); // the heap would keep what they held
#endif
    return slot;
}

// Detects at the detection width (aspect kept, padded on the right and bottom) and scales
// the rows back to `matrix`. Needs the lock and the models; throws cv::Exception.
cv::Mat detectLocked(Models& m, const cv::Mat& matrix)
{
    double scale = double(OpenCV::detectionSide) / matrix.cols;
    if (matrix.rows * scale > tallestDetection)
        scale = double(tallestDetection) / matrix.rows;
    const cv::Size size(std::max(1, int(std::lround(matrix.cols * scale))), std::max(1, int(std::lround(matrix.rows * scale))));
    const cv::Size input(padded(size.width), padded(size.height));
    SizedDetector& sized = detectorFor(m, input);
    cv::Mat& canvas = sized.canvas;
    canvas.create(input, CV_8UC3);
    cv::Mat scaled = canvas(cv::Rect(cv::Point(0, 0), size));
    cv::resize(matrix, scaled, size, 0, 0, scale < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
    // The padding is black whatever the previous picture of this input size left there.
    if (size.width < input.width)
        canvas(cv::Rect(size.width, 0, input.width - size.width, input.height)).setTo(cv::Scalar::all(0));
    if (size.height < input.height)
        canvas(cv::Rect(0, size.height, size.width, input.height - size.height)).setTo(cv::Scalar::all(0));

    cv::Mat faces = sized.detector->detect(canvas);
    const float backX = float(matrix.cols) / float(size.width);
    const float backY = float(matrix.rows) / float(size.height);
    for (int i = 0; i < faces.rows; ++i) {
        float* f = faces.ptr<float>(i);
        for (int c = 0; c < 14; ++c)
            f[c] *= c % 2 == 0 ? backX : backY;
    }
    return faces;
}

// The feature of one face, cut from the picture it was found in (not from the detector's
// smaller input), with the detector's row in that picture's coordinates.
cv::Mat featureLocked(Models& m, const cv::Mat& picture, const cv::Mat& faceRow)
{
    const float width = faceRow.at<float>(0, 2);
    if (!(width > largestChipFace))
        return m.record->recognizer->feature(picture, faceRow);
    // Only the part of the picture the chip is cut from is averaged down (with a quarter of
    // its size all round, which also holds the wider template of the other recognizer), not
    // the whole surroundings of the face.
    const cv::Rect2d chip = FaceAlignment::footprint(faceRow);
    const double margin = chip.width / 4 + 2;
    const cv::Rect region = cv::Rect(cv::Point(int(std::floor(chip.x - margin)), int(std::floor(chip.y - margin))),
                                     cv::Point(int(std::ceil(chip.x + chip.width + margin)), int(std::ceil(chip.y + chip.height + margin)))) &
                            cv::Rect(0, 0, picture.cols, picture.rows);
    if (region.empty())
        return m.record->recognizer->feature(picture, faceRow);
    const double f = largestChipFace / width;
    cv::Mat smaller;
    cv::resize(picture(region), smaller, cv::Size(), f, f, cv::INTER_AREA);
    cv::Mat row = faceRow.clone();
    float* r = row.ptr<float>();
    for (int c = 0; c < 14; ++c)
        r[c] = float((r[c] - (c < 2 || c >= 4 ? (c % 2 == 0 ? region.x : region.y) : 0)) * f);
    return m.record->recognizer->feature(smaller, row);
}

double scoreLocked(Models& m, const cv::Mat& feature1, const cv::Mat& feature2)
{
    const auto type = m.record->disType == 0 ? FaceRecognizer::cosine : FaceRecognizer::l2;
    return m.record->recognizer->match(feature1, feature2, type);
}

// The reference's feature, reused while the reference keeps its pixels; empty when it shows no face.
cv::Mat referenceFeatureLocked(Models& m, const cv::Mat& reference)
{
    if (m.reference && samePixels(m.reference->picture, reference))
        return m.reference->feature;
    const cv::Mat faces = detectLocked(m, reference);
    if (faces.rows == 0)
        return {};
    const cv::Mat feature = featureLocked(m, reference, faces.row(0));
    m.reference = ReferenceFeature{reference.clone(), feature};
    return feature;
}

} // namespace

bool OpenCV::loadModelsWithYunetModelPath(const std::string& yunetModelPath, const std::string& sfaceModelPath)
{
    auto& m = models();
    std::lock_guard lock(m.mutex);
    // Loaded once for the process: every camera check asks again.
    if (m.loaded() && m.detectorPath == yunetModelPath && m.recognizerPath == sfaceModelPath)
        return true;
    m.detectors.clear();
    m.record.reset();
    m.reference.reset();
    m.lastFound.reset();
    try {
        m.detectorPath = yunetModelPath;
        m.recognizerPath = sfaceModelPath;
        // Built once here so that an unreadable file fails the load, not the first picture.
        detectorFor(m, cv::Size(detectionSide, detectionSide));
        auto record = std::make_unique<RecognizerRecord>();
        record->recognizer = FaceRecognizer::create(sfaceModelPath);
        if (record->recognizer->distanceType() == FaceRecognizer::l2) {
            record->disType = 1;
            record->l2Threshold = resNetL2Threshold;
        }
        m.record = std::move(record);
#ifdef __GLIBC__
        // Reading the models' files took several times their size; give the freed heap back.
        malloc_trim(0);
#endif
        return true;
    } catch (const std::exception& e) {
        m.detectors.clear();
        std::cerr << "Failed to load the face models (" << yunetModelPath << ", " << sfaceModelPath << "): " << e.what() << std::endl;
        return false;
    }
}

bool OpenCV::modelsLoaded()
{
    auto& m = models();
    std::lock_guard lock(m.mutex);
    return m.loaded();
}

FaceDetection OpenCV::detect(const Image& picture)
{
    FaceDetection out;
    out.picture = workingMatrix(picture);
    if (out.picture.empty())
        return out;
    auto& m = models();
    std::lock_guard lock(m.mutex);
    if (!m.loaded()) {
        diagnose("Face models are not loaded.");
        return out;
    }
    try {
        out.faces = detectLocked(m, out.picture);
        out.analysed = true;
    } catch (const cv::Exception& e) {
        std::cerr << "Face detection failed: " << e.what() << std::endl;
    }
    return out;
}

int OpenCV::detectFaceCountWithImage(const Image& image)
{
    if (workingMatrix(image).empty()) {
        diagnose("Failed to load the image.");
        return -1;
    }
    return detect(image).count();
}

Json OpenCV::matchFacesWithImage1(const Image& image1, const Image& image2)
{
    FaceDetection candidate;
    candidate.picture = workingMatrix(image2);
    {
        auto& m = models();
        std::lock_guard lock(m.mutex);
        // The first crop of the last facesIn, untouched since: compared as found in its picture.
        const auto& found = m.lastFound;
        if (found && !candidate.picture.empty() && candidate.picture.data == found->firstCrop.data &&
            candidate.picture.size() == found->firstCrop.size() && candidate.picture.type() == found->firstCrop.type() &&
            samePixels(found->firstCrop, found->picture(found->firstBox))) {
            candidate.picture = found->picture;
            candidate.faces = found->faces;
            candidate.analysed = true;
        }
    }
    return matchFacesWithDetection(image1, candidate);
}

Json OpenCV::matchFacesWithDetection(const Image& reference, const FaceDetection& candidate)
{
    const cv::Mat matrix1 = workingMatrix(reference);
    if (matrix1.empty() || candidate.picture.empty()) {
        diagnose("Failed to load one of the images.");
        return failedMatch();
    }
    auto& m = models();
    std::lock_guard lock(m.mutex);
    if (!m.loaded()) {
        diagnose("Face models are not loaded.");
        return failedMatch();
    }
    try {
        // The reference comes first, so that a faceless reference is reported as such.
        const cv::Mat feature1 = referenceFeatureLocked(m, matrix1);
        if (feature1.empty()) {
            diagnose("No face detected in image 1.");
            return failedMatch();
        }
        const cv::Mat faces2 = candidate.analysed ? candidate.faces : detectLocked(m, candidate.picture);
        if (faces2.rows == 0) {
            diagnose("No face detected in image 2.");
            return failedMatch();
        }
        const cv::Mat feature2 = featureLocked(m, candidate.picture, faces2.row(0));
        const double score = scoreLocked(m, feature1, feature2);
        return matchResult(score, verdict(score, *m.record));
    } catch (const cv::Exception& e) {
        std::cerr << "Face matching failed: " << e.what() << std::endl;
        return failedMatch();
    }
}

namespace {

// The part of the picture a detector row's box covers; empty when it lies outside.
cv::Rect cropBox(const cv::Mat& picture, const float* f)
{
    const int x0 = int(std::floor(f[0]));
    const int y0 = int(std::floor(f[1]));
    const int x1 = int(std::ceil(f[0] + f[2]));
    const int y1 = int(std::ceil(f[1] + f[3]));
    return cv::Rect(cv::Point(x0, y0), cv::Point(x1, y1)) & cv::Rect(0, 0, picture.cols, picture.rows);
}

} // namespace

std::vector<Image> OpenCV::facesIn(const Image& picture)
{
    const FaceDetection detection = detect(picture);
    std::vector<Image> out = crops(detection);
    auto& m = models();
    std::lock_guard lock(m.mutex);
    const cv::Rect first = out.empty() ? cv::Rect() : cropBox(detection.picture, detection.faces.ptr<float>(0));
    if (first.area() <= 0) { // otherwise the first crop is the first row's
        m.lastFound.reset();
        return out;
    }
    if (!m.lastFound)
        m.lastFound.emplace();
    // A buffer of its own: a comparison on another thread may still read the previous one.
    m.lastFound->picture = detection.picture.clone();
    m.lastFound->faces = detection.faces;
    m.lastFound->firstCrop = out.front();
    m.lastFound->firstBox = first;
    return out;
}

std::vector<Image> OpenCV::crops(const FaceDetection& detection)
{
    std::vector<Image> out;
    const cv::Mat& picture = detection.picture;
    for (int i = 0; detection.analysed && i < detection.faces.rows; ++i) {
        const cv::Rect box = cropBox(picture, detection.faces.ptr<float>(i));
        if (box.area() > 0)
            out.push_back(picture(box).clone());
    }
    return out;
}

cv::Mat OpenCV::featureOfFirstFace(const Image& picture)
{
    const cv::Mat matrix = workingMatrix(picture);
    if (matrix.empty())
        return {};
    auto& m = models();
    std::lock_guard lock(m.mutex);
    if (!m.loaded())
        return {};
    try {
        const cv::Mat faces = detectLocked(m, matrix);
        return faces.rows == 0 ? cv::Mat() : featureLocked(m, matrix, faces.row(0));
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
    return scoreLocked(m, feature1, feature2);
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
        return score >= 0 && score <= record.l2Threshold;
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
