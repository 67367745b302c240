#include "face/FaceMatcher.h"

#include "face/OpenCV.h"

#include <charconv>
#include <iostream>

namespace veyla {

FaceMatcher::FaceMatcher(platform::MainLoop& mainLoop, ReferenceFace referenceFace, Compare compare)
    : mainLoop_(mainLoop), referenceFace_(std::move(referenceFace)), compare_(std::move(compare))
{
}

FaceMatcher::Compare FaceMatcher::defaultCompare()
{
    return [](const Image& reference, const Image& candidate) { return OpenCV::matchFacesWithImage1(reference, candidate); };
}

void FaceMatcher::match(const Image& image, std::function<void()> onSuccess, std::function<void(const AppError&)> onFailure) const
{
    const std::optional<Image> reference = referenceFace_ ? referenceFace_() : std::nullopt;
    if (!reference) {
        if (onFailure)
            onFailure(AppError::custom("Profile image not found!"));
        return;
    }
    const Json result = compare_(*reference, image);
    const Json* scoreValue = json::member(result, "score");
    const Json* matchValue = json::member(result, "match");
    const double score = scoreValue && scoreValue->is_number() ? scoreValue->get<double>() : -1.0;
    const bool matched = matchValue && matchValue->is_boolean() && matchValue->get<bool>();

    mainLoop_.post([score, matched, onSuccess = std::move(onSuccess), onFailure = std::move(onFailure)] {
        if (matched) {
            std::cout << "Success: Faces match. Similarity: " << scoreText(score) << std::endl;
            if (onSuccess)
                onSuccess();
            return;
        }
        std::cout << "Failure: Faces are not the same. Matching coof is " << scoreText(score) << std::endl;
        if (onFailure)
            onFailure(AppError::custom("Faces are not the same. Matching coof is " + scoreText(score)));
    });
}

std::string FaceMatcher::scoreText(double score)
{
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, score);
    std::string text(buffer, ec == std::errc() ? end : buffer);
    if (text.find_first_of(".eE") == std::string::npos && text.find_first_of("0123456789") != std::string::npos)
        text += ".0";
    return text;
}

} // namespace veyla
