/*
 * Implements FaceRecognizer twice, and create() picks one by the model file's name. SFace lets the
 * library's FaceRecognizerSF align the face, embed it and score the pair. ResNet cuts its own chip
 * with FaceAlignment, runs the network through cv::dnn and scores with cv::norm. Both return a
 * cloned feature row, so a caller's feature stays valid across later runs.
 */
#include "face/FaceRecognizer.h"

#include "face/ConvolutionKernels.h"
#include "face/FaceAlignment.h"

#include <opencv2/dnn.hpp>
#include <opencv2/objdetect.hpp>

#include <filesystem>

namespace veyla {
namespace {

constexpr int backend = 3; // the library's own DNN backend
constexpr int target = 0;  // CPU

class SFaceRecognizer final : public FaceRecognizer {
public:
    explicit SFaceRecognizer(const std::string& modelPath) : sface_(cv::FaceRecognizerSF::create(modelPath, "", backend, target))
    {
        CV_Assert(!sface_.empty());
    }

    DistanceType distanceType() const override { return cosine; }

    cv::Mat feature(const cv::Mat& image, const cv::Mat& faceRow) override
    {
        cv::Mat aligned, feature;
        sface_->alignCrop(image, faceRow, aligned);
        sface_->feature(aligned, feature);
        return feature.clone(); // the recognizer reuses its output buffer
    }

    double match(const cv::Mat& feature1, const cv::Mat& feature2, DistanceType type) const override
    {
        // Maps this interface's distance type to the library's constant.
        return sface_->match(feature1, feature2, type == cosine ? cv::FaceRecognizerSF::FR_COSINE : cv::FaceRecognizerSF::FR_NORM_L2);
    }

private:
    cv::Ptr<cv::FaceRecognizerSF> sface_;
};

class ResNetRecognizer final : public FaceRecognizer {
public:
    explicit ResNetRecognizer(const std::string& modelPath)
    {
        const Avx2Convolutions kernels; // the layers are set up as they will run
        net_ = cv::dnn::readNet(modelPath);
        CV_Assert(!net_.empty());
        net_.setPreferableBackend(backend);
        net_.setPreferableTarget(target);
    }

    DistanceType distanceType() const override { return l2; }

    cv::Mat feature(const cv::Mat& image, const cv::Mat& faceRow) override
    {
        const cv::Mat chip = FaceAlignment::chip(image, faceRow);
        const int side = FaceAlignment::chipSize;
        // The chip is resized to side x side and swapped to RGB, so the mean values apply in R, G,
        // B order. The mean is subtracted before scaling: a red value of 250 becomes
        // (250-122.782)/256≈0.497.
        cv::dnn::blobFromImage(chip, blob_, 1.0 / 256, cv::Size(side, side), cv::Scalar(122.782, 117.001, 104.298), true, false);
        // Held for the forward pass, as in the constructor.
        const Avx2Convolutions kernels;
        net_.setInput(blob_);
        // Reshaped to one row and cloned so the caller gets a buffer of its own, separate from the
        // network's output.
        return net_.forward().reshape(1, 1).clone();
    }

    double match(const cv::Mat& feature1, const cv::Mat& feature2, DistanceType type) const override
    {
        // Scores by the type asked for, which need not be the model's own distanceType().
        if (type == l2)
            return cv::norm(feature1, feature2, cv::NORM_L2);
        const double denominator = cv::norm(feature1) * cv::norm(feature2);
        return feature1.dot(feature2) / denominator;
    }

private:
    cv::dnn::Net net_;
    cv::Mat blob_; // kept between runs
};

} // namespace

std::unique_ptr<FaceRecognizer> FaceRecognizer::create(const std::string& modelPath)
{
    const std::string name = std::filesystem::path(modelPath).filename().string();
    // A prefix test on the file name alone. "face_recognition_sface_2021dec.onnx" selects SFace,
    // and any other name (for example, the dlib file) selects ResNet.
    if (name.rfind("face_recognition_sface", 0) == 0)
        return std::make_unique<SFaceRecognizer>(modelPath);
    return std::make_unique<ResNetRecognizer>(modelPath);
}

} // namespace veyla
