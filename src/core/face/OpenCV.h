#pragma once

#include "face/FaceRecognizer.h"
#include "model/Image.h"
#include "model/JsonReaders.h"

#include <memory>
#include <string>
#include <vector>

namespace veyla {

// The recognizer and how its scores are judged. The dlib ResNet recognizer is judged by L2
// distance against 0.6 (its own same-person bound); SFace by cosine similarity.
struct RecognizerRecord {
    std::unique_ptr<FaceRecognizer> recognizer;
    int disType = 0;               // 0 cosine similarity, 1 L2 norm distance
    double cosineThreshold = 0.363; // a match at or above
    double l2Threshold = 1.128;     // a match at or below
};

// The native face layer: one detector and one recognizer for the whole process, behind one
// lock, because both keep internal state between runs. Every call is synchronous on the
// caller's thread; diagnostics go to standard error, one line each.
class OpenCV {
public:
    static constexpr int detectionSide = 320;
    static constexpr double resNetL2Threshold = 0.6;

    // Replaces the current pair. When either file cannot be read, writes one line to
    // standard error and leaves no models loaded (later calls answer as for a faceless
    // image); returns whether both loaded.
    static bool loadModelsWithYunetModelPath(const std::string& yunetModelPath, const std::string& sfaceModelPath);
    static bool modelsLoaded();

    // Faces in the image stretched to 320x320; -1 when the image has no pixels or no models are loaded.
    static int detectFaceCountWithImage(const Image& image);
    // Compares the first face of each image: {"score": double, "match": bool};
    // score -1.0 and match false when an image has no pixels or no face.
    static Json matchFacesWithImage1(const Image& image1, const Image& image2);

    // The crops of every face of a picture, detector's order, found at a resolution chosen
    // for accuracy (the aspect ratio is kept). Empty when none or when the picture has no pixels.
    static std::vector<Image> facesIn(const Image& picture);

    // The feature vector of the first face of a picture, found and cut as matching does; empty
    // when the picture has no pixels or no face, or no models are loaded.
    static cv::Mat featureOfFirstFace(const Image& picture);
    // The score of two such feature vectors under the loaded distance type; NaN without models.
    static double compareFeatures(const cv::Mat& feature1, const cv::Mat& feature2);

    // The loaded record's distance type and the threshold it is judged by; -1 and NaN without models.
    static int distanceType();
    static double threshold();

    static bool verdict(double score, const RecognizerRecord& record);
    // 8-bit BGR copy of an image in any of the usual 8-bit layouts (grey, BGR, BGRA); empty otherwise.
    static cv::Mat workingMatrix(const Image& image);
};

} // namespace veyla
