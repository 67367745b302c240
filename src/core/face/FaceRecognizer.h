#pragma once

#include <opencv2/core.hpp>

#include <memory>
#include <string>

namespace veyla {

// Turns one detected face into a feature vector and compares two vectors.
// Two models serve: SFace (cosine similarity) when its file is among the resources, else
// the dlib ResNet model (128-D descriptor, L2 distance).
class FaceRecognizer {
public:
    enum DistanceType { cosine = 0, l2 = 1 };

    virtual ~FaceRecognizer() = default;

    // The model is chosen by the file's name: "face_recognition_sface*" is SFace, anything
    // else the dlib ResNet. Throws cv::Exception when the file cannot be read.
    static std::unique_ptr<FaceRecognizer> create(const std::string& modelPath);

    // The distance type the model's descriptors are meant for.
    virtual DistanceType distanceType() const = 0;
    // `image` is 8-bit BGR, `faceRow` a detector row (box, five landmarks, score) in its
    // coordinates. The result is the face's feature vector, owned by the caller.
    virtual cv::Mat feature(const cv::Mat& image, const cv::Mat& faceRow) = 0;
    virtual double match(const cv::Mat& feature1, const cv::Mat& feature2, DistanceType type) const = 0;
};

} // namespace veyla
