#pragma once

#include <filesystem>
#include <optional>

namespace veyla {

// Where the face models sit among the resources and the start-up load of the pair.
struct FaceModels {
    static constexpr const char* detectorFile = "face_detection_yunet_2023mar.onnx";
    static constexpr const char* sfaceFile = "face_recognition_sface_2021dec.onnx";
    static constexpr const char* resNetFile = "dlib_face_recognition_resnet_model_v1.onnx";

    // The build's resources folder + "/models" (VEYLA_RESOURCES overrides it in a development build).
    static std::filesystem::path directory();

    struct Paths {
        std::filesystem::path detector;
        std::filesystem::path recognizer;
    };
    // The detector and the recognizer to use (SFace when present, else the dlib ResNet);
    // absent unless both files exist.
    static std::optional<Paths> find(const std::filesystem::path& folder = directory());

    // Loads the pair found in `folder`. When none is found prints "Model files not found in
    // the bundle." on standard output and returns false; the client goes on without models.
    static bool load(const std::filesystem::path& folder = directory());
};

} // namespace veyla
