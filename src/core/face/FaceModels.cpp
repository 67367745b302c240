/*
 * Finds the detector and recognizer model files in a folder and hands their paths to the native
 * layer's loader. find() only checks that the files exist; load() reports failure when they do
 * not.
 */
#include "face/FaceModels.h"

#include "face/OpenCV.h"
#include "platform/BuildConfig.h"

#include <cstdlib>
#include <iostream>

namespace veyla {

std::filesystem::path FaceModels::directory()
{
    return platform::BuildConfig::resourcesFolder() / "models";
}

std::optional<FaceModels::Paths> FaceModels::find(const std::filesystem::path& folder)
{
    // With an error code, a missing or unreadable path reads as "not a file" instead of throwing.
    std::error_code ec;
    const auto detector = folder / detectorFile;
    if (!std::filesystem::is_regular_file(detector, ec))
        return std::nullopt;
    // SFace is tried first, so it wins when both recognizer files are present.
    for (const char* name : {sfaceFile, resNetFile}) {
        const auto recognizer = folder / name;
        if (std::filesystem::is_regular_file(recognizer, ec))
            return Paths{detector, recognizer};
    }
    return std::nullopt;
}

bool FaceModels::load(const std::filesystem::path& folder)
{
    const auto paths = find(folder);
    if (!paths) {
        std::cout << "Model files not found in the bundle." << std::endl;
        return false;
    }
    // Returns the native loader's own result.
    return OpenCV::loadModelsWithYunetModelPath(paths->detector.string(), paths->recognizer.string());
}

} // namespace veyla
