#pragma once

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
class FaceMatcher {
public:
    using ReferenceFace = std::function<std::optional<Image>()>;
    // Reference first, candidate second; answers {"score": double, "match": bool}.
    using Compare = std::function<Json(const Image& reference, const Image& candidate)>;

    FaceMatcher(platform::MainLoop& mainLoop, ReferenceFace referenceFace, Compare compare = defaultCompare());
    // The reference face is the session record's faceImage, read at each call.
    FaceMatcher(platform::MainLoop& mainLoop, const Response& response, Compare compare = defaultCompare())
        : FaceMatcher(mainLoop, [&response] { return response.faceImage; }, std::move(compare))
    {
    }

    // Compares on the calling thread. Without a reference face, onFailure runs at once on the
    // calling thread; otherwise the verdict is posted to the main loop.
    void match(const Image& image, std::function<void()> onSuccess, std::function<void(const AppError&)> onFailure) const;

    // The shortest text that reads back as the same double, always with a fractional part: "-1.0", "0.4127".
    static std::string scoreText(double score);
    static Compare defaultCompare();

private:
    platform::MainLoop& mainLoop_;
    ReferenceFace referenceFace_;
    Compare compare_;
};

} // namespace veyla
