/*
 * Sends every comparison through compareWith, which turns a comparator's JSON answer into a
 * verdict and posts it to the main loop. The overloads differ only in where the reference comes
 * from and which comparison runs. An injected compare_ takes precedence; otherwise the native
 * layer matches either a whole image or a detection already made. Nothing is kept between calls. A
 * comparison runs synchronously on the caller's thread, and only the score and verdict travel to
 * the main loop.
 */
#include "face/FaceMatcher.h"

#include <charconv>
#include <cmath>
#include <iostream>

namespace veyla {

FaceMatcher::FaceMatcher(platform::MainLoop& mainLoop, ReferenceFace referenceFace, Compare compare)
    : mainLoop_(mainLoop), referenceFace_(std::move(referenceFace)), compare_(std::move(compare))
{
}

FaceMatcher::Compare FaceMatcher::defaultCompare()
{
    // Compares whole images only, so a detection handed to match() loses its faces when this is
    // the matcher's compare_.
    return [](const Image& reference, const Image& candidate) { return OpenCV::matchFacesWithImage1(reference, candidate); };
}

std::optional<Image> FaceMatcher::referenceCopy() const
{
    // An empty getter counts as no reference.
    std::optional<Image> reference = referenceFace_ ? referenceFace_() : std::nullopt;
    if (reference)
        reference = reference->clone(); // the record's pixels may be written over once the loop moves on
    return reference;
}

void FaceMatcher::match(const std::optional<Image>& reference, const Image& image, std::function<void()> onSuccess,
                        std::function<void(const AppError&)> onFailure) const
{
    compareWith(
        reference, [&](const Image& face) { return compare_ ? compare_(face, image) : OpenCV::matchFacesWithImage1(face, image); },
        std::move(onSuccess), std::move(onFailure));
}

void FaceMatcher::match(const std::optional<Image>& reference, const FaceDetection& detection, std::function<void()> onSuccess,
                        std::function<void(const AppError&)> onFailure) const
{
    compareWith(
        reference,
        [&](const Image& face) { return compare_ ? compare_(face, detection.picture) : OpenCV::matchFacesWithDetection(face, detection); },
        std::move(onSuccess), std::move(onFailure));
}

void FaceMatcher::match(const Image& image, std::function<void()> onSuccess, std::function<void(const AppError&)> onFailure) const
{
    // The reference is handed on without a clone, because the comparison finishes before this call
    // returns.
    match(referenceFace_ ? referenceFace_() : std::nullopt, image, std::move(onSuccess), std::move(onFailure));
}

void FaceMatcher::match(const FaceDetection& detection, std::function<void()> onSuccess, std::function<void(const AppError&)> onFailure) const
{
    match(referenceFace_ ? referenceFace_() : std::nullopt, detection, std::move(onSuccess), std::move(onFailure));
}

void FaceMatcher::compareWith(const std::optional<Image>& reference, const std::function<Json(const Image&)>& compare,
                              std::function<void()> onSuccess, std::function<void(const AppError&)> onFailure) const
{
    // Not posted: onFailure runs synchronously here.
    if (!reference) {
        if (onFailure)
            onFailure(AppError::custom("Profile image not found!"));
        return;
    }
    const Json result = compare(*reference);
    const Json* scoreValue = json::member(result, "score");
    const Json* matchValue = json::member(result, "match");
    // {"score": 0.52, "match": true} matches. A missing or non-finite score becomes failureScore
    // and never matches. A score without a boolean "match" does not match either.
    const bool scored = scoreValue && scoreValue->is_number() && std::isfinite(scoreValue->get<double>());
    const double score = scored ? scoreValue->get<double>() : OpenCV::failureScore;
    // A comparison that failed is never a match, whatever the answer's own verdict says.
    const bool matched = scored && score != OpenCV::failureScore && matchValue && matchValue->is_boolean() && matchValue->get<bool>();

    // The callbacks move into the posted task and run later on the main loop.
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
    // On a conversion error the text stays empty, and the check below then adds nothing.
    std::string text(buffer, ec == std::errc() ? end : buffer);
    // "-1" becomes "-1.0", while "1e+20" and "inf" (no digit) are left as they are.
    if (text.find_first_of(".eE") == std::string::npos && text.find_first_of("0123456789") != std::string::npos)
        text += ".0";
    return text;
}

} // namespace veyla
