#pragma once

#include "face/OpenCV.h"
#include "model/AppError.h"
#include "model/Image.h"
#include "model/JsonReaders.h"
#include "model/Response.h"
#include "platform/MainLoop.h"

#include <functional>
#include <optional>
#include <string>

namespace veyla {

// Compares a live picture with the student's reference face and reports the verdict on the
// main loop. Holds no state between calls, only its collaborators.
//
// The reference belongs to the session record, which the main loop may replace at any time,
// so it is read there: a caller that compares on another thread takes referenceCopy() on the
// main loop and hands that copy to match().
class FaceMatcher {
public:
    using ReferenceFace = std::function<std::optional<Image>()>;
    // Reference first, candidate second; answers {"score": double, "match": bool}.
    using Compare = std::function<Json(const Image& reference, const Image& candidate)>;

    // Without a comparison of its own, the matcher uses the native layer's (and, for a
    // detection already made, compares without detecting again).
    FaceMatcher(platform::MainLoop& mainLoop, ReferenceFace referenceFace, Compare compare = {});
    // The reference face is the session record's faceImage.
    FaceMatcher(platform::MainLoop& mainLoop, const Response& response, Compare compare = {})
        : FaceMatcher(mainLoop, [&response] { return response.faceImage; }, std::move(compare))
    {
    }

    // On the main loop: the reference face as it is now, with pixels of its own.
    std::optional<Image> referenceCopy() const;

    // Compares on the calling thread (any thread) with a reference taken by referenceCopy().
    // Without a reference face, onFailure runs at once on the calling thread; otherwise the
    // verdict is posted to the main loop.
    void match(const std::optional<Image>& reference, const Image& image, std::function<void()> onSuccess,
               std::function<void(const AppError&)> onFailure) const;
    // The same for a picture whose faces the caller has just found: its first face is compared.
    void match(const std::optional<Image>& reference, const FaceDetection& detection, std::function<void()> onSuccess,
               std::function<void(const AppError&)> onFailure) const;
    // Reads the reference and compares, both on the calling thread: for callers on the main loop.
    void match(const Image& image, std::function<void()> onSuccess, std::function<void(const AppError&)> onFailure) const;
    void match(const FaceDetection& detection, std::function<void()> onSuccess, std::function<void(const AppError&)> onFailure) const;

    // The shortest text that reads back as the same double, always with a fractional part: "-1.0", "0.4127".
    static std::string scoreText(double score);
    static Compare defaultCompare();

private:
    // Fails at once without a reference; otherwise compares and posts the verdict.
    void compareWith(const std::optional<Image>& reference, const std::function<Json(const Image&)>& compare,
                     std::function<void()> onSuccess, std::function<void(const AppError&)> onFailure) const;

    platform::MainLoop& mainLoop_;
    ReferenceFace referenceFace_;
    Compare compare_;
};

} // namespace veyla
