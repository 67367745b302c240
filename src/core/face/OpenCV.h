#pragma once

#include "face/FaceRecognizer.h"
#include "model/Image.h"
#include "model/JsonReaders.h"

#include <memory>
#include <string>
#include <vector>

namespace veyla {

// The recognizer and how its scores are judged. The dlib ResNet recognizer is judged by L2
// distance against OpenCV::resNetL2Threshold; SFace by cosine similarity.
struct RecognizerRecord {
    std::unique_ptr<FaceRecognizer> recognizer;
    int disType = 0;               // 0 cosine similarity, 1 L2 norm distance
    double cosineThreshold = 0.363; // a match at or above
    double l2Threshold = 1.128;     // a match at or below
};

// The faces found in one picture, in that picture's own coordinates: a camera tick detects
// once and hands this to the comparison, which then only embeds the face.
struct FaceDetection {
    Image picture;          // the 8-bit BGR picture the rows refer to (a BGR picture's own pixels, not a copy)
    cv::Mat faces;          // CV_32F, one detector row (box, five landmarks, score) per face, best first
    bool analysed = false;  // false when the picture had no pixels, no models were loaded or detection failed

    // Faces found; -1 when the picture could not be analysed.
    int count() const { return analysed ? faces.rows : -1; }
};

// The native face layer: one detector per input size and one recognizer for the whole
// process, behind one lock, because the networks keep internal state between runs. Every call
// is synchronous on the caller's thread; diagnostics go to standard error, one line each.
class OpenCV {
public:
    // Pictures are detected at this width with their aspect ratio kept (padded to a multiple
    // of 32): small enough for a camera tick of a few milliseconds, large enough for a face a
    // tenth of the frame high. Very tall pictures are held to twice this height instead.
    static constexpr int detectionSide = 320;
    // The L2 distance at or below which the dlib ResNet recognizer's faces are the same person:
    // the one build value of the match threshold. Chosen with `veyla-tool face calibrate` on
    // tests/data/faces-calibration as the largest value in steps of 0.01 with at most 0.1 %
    // false accepts (docs/architecture.md has the curve); the model's own 0.6 let 0.8 % through.
    static constexpr double resNetL2Threshold = 0.49;
    // The score of a comparison that could not be made. It is never a match, whatever the
    // recognizer (an L2 distance is never negative; a cosine of -1 is far below any threshold).
    static constexpr double failureScore = -1.0;

    // Replaces the current pair. When either file cannot be read, writes one line to
    // standard error and leaves no models loaded (later calls answer as for a faceless
    // image); returns whether both loaded.
    static bool loadModelsWithYunetModelPath(const std::string& yunetModelPath, const std::string& sfaceModelPath);
    static bool modelsLoaded();

    // The faces of a picture at the detection size, rows scaled back to the picture.
    static FaceDetection detect(const Image& picture);
    // Faces in the image; -1 when the image has no pixels or no models are loaded.
    static int detectFaceCountWithImage(const Image& image);
    // Compares the first face of each image: {"score": double, "match": bool};
    // score -1.0 and match false when an image has no pixels or no face.
    static Json matchFacesWithImage1(const Image& image1, const Image& image2);
    // As above, with the candidate's faces already found (its first face is compared).
    static Json matchFacesWithDetection(const Image& reference, const FaceDetection& candidate);

    // The crops of every face of a picture, detector's order, cut from the picture itself.
    // Empty when none or when the picture has no pixels.
    static std::vector<Image> facesIn(const Image& picture);
    static std::vector<Image> crops(const FaceDetection& detection);

    // The feature vector of the first face of a picture, found and cut as matching does; empty
    // when the picture has no pixels or no face, or no models are loaded.
    static cv::Mat featureOfFirstFace(const Image& picture);
    // The score of two such feature vectors under the loaded distance type; NaN without models.
    static double compareFeatures(const cv::Mat& feature1, const cv::Mat& feature2);

    // The loaded record's distance type and the threshold it is judged by; -1 and NaN without models.
    static int distanceType();
    static double threshold();

    // Whether a score is a match; NaN, and a negative L2 distance (the failure score), never are.
    static bool verdict(double score, const RecognizerRecord& record);
    // 8-bit BGR copy of an image in any of the usual 8-bit layouts (grey, BGR, BGRA); empty otherwise.
    static cv::Mat workingMatrix(const Image& image);
};

} // namespace veyla
