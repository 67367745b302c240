#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace veyla {

// Compares every pair of pictures of a folder with the loaded models, to choose and check
// the match threshold. The person of a picture is the one number in its file name
// ("cal_002_smiling.jpg" is person 002); pictures with no number or several are left out.
struct FaceCalibration {
    struct Pair {
        std::string first, second;
        double score; // NaN when either picture showed no face: such a pair is never accepted
    };
    struct Errors {
        size_t falseAccepts = 0;
        size_t falseRejects = 0;
    };

    std::vector<std::string> compared;   // file names, sorted
    std::vector<std::string> leftOut;    // file names without exactly one person number
    std::vector<std::string> faceless;   // compared, but no face was found (or unreadable)
    std::vector<Pair> samePerson, differentPeople;
    bool higherIsCloser = false;         // cosine similarity; L2 distance otherwise

    // Needs the models loaded; throws AppError when the folder cannot be listed.
    static FaceCalibration measure(const std::filesystem::path& folder);
    static std::optional<std::string> personOf(const std::string& fileName);

    bool accepts(double score, double threshold) const;
    Errors errorsAt(double threshold) const;
    // The same-person pair judged furthest apart and the different-person pair judged closest
    // (failed pairs count as furthest apart); absent when there is no such pair.
    std::optional<Pair> worstSamePerson() const;
    std::optional<Pair> closestDifferentPeople() const;
};

} // namespace veyla
