/*
 * Measures how a face comparison separates people over a folder of pictures. Each picture's file
 * name must hold exactly one number, and pictures with the same number count as the same person.
 * measure extracts one feature per picture and scores every pair, filing each score under
 * samePerson or differentPeople. A failed extraction is recorded as a NaN score. errorsAt counts
 * the mistakes at a given threshold, and worstSamePerson and closestDifferentPeople give the two
 * extremes a threshold must fall between.
 */
#include "face/FaceCalibration.h"

#include "face/OpenCV.h"
#include "model/AppError.h"

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <set>

namespace veyla {
namespace {

// The extension is compared case-insensitively, so ".JPG" counts.
bool isPicture(const std::filesystem::path& file)
{
    std::string ext = file.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext == ".jpg" || ext == ".jpeg" || ext == ".png" || ext == ".bmp";
}

} // namespace

// Examples: "anna_12.jpg" gives "12"; "12_3.png" and "face.png" give none. Digits are kept as
// text, so "012" and "12" are different people.
std::optional<std::string> FaceCalibration::personOf(const std::string& fileName)
{
    const std::string stem = std::filesystem::path(fileName).stem().string();
    std::optional<std::string> number;
    for (size_t i = 0; i < stem.size();) {
        if (!std::isdigit(static_cast<unsigned char>(stem[i]))) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < stem.size() && std::isdigit(static_cast<unsigned char>(stem[end])))
            ++end;
        if (number)
            return std::nullopt; // two people, or a number that is not a person's
        number = stem.substr(i, end - i);
        i = end;
    }
    return number;
}

FaceCalibration FaceCalibration::measure(const std::filesystem::path& folder)
{
    std::error_code ec;
    std::set<std::string> names;
    // An error stops the listing and is reported below. The set sorts names and drops duplicates,
    // so the pair order is repeatable.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        if (entry.is_regular_file(ec) && isPicture(entry.path()))
            names.insert(entry.path().filename().string());
    if (ec)
        throw AppError::custom("Cannot list the pictures of " + folder.string() + ": " + ec.message());

    FaceCalibration out;
    out.higherIsCloser = OpenCV::distanceType() == 0;
    struct Sample {
        std::string name, person;
        cv::Mat feature;
    };
    std::vector<Sample> samples;
    for (const auto& name : names) {
        const auto person = personOf(name);
        // Pictures without a single number are listed but compared with nothing.
        if (!person) {
            out.leftOut.push_back(name);
            continue;
        }
        out.compared.push_back(name);
        const cv::Mat picture = cv::imread((folder / name).string(), cv::IMREAD_COLOR);
        cv::Mat feature = OpenCV::featureOfFirstFace(picture);
        // A picture without a face stays in the samples, so each of its pairs is recorded as
        // failed.
        if (feature.empty())
            out.faceless.push_back(name);
        samples.push_back({name, *person, feature});
    }

    // NaN marks a pair where either side has no feature; accepts rejects it, so it can only count
    // as a false reject.
    const double failed = std::numeric_limits<double>::quiet_NaN();
    // Every unordered pair once: n pictures give n(n-1)/2 pairs, e.g. 4 give 6.
    for (size_t i = 0; i < samples.size(); ++i) {
        for (size_t j = i + 1; j < samples.size(); ++j) {
            const auto& a = samples[i];
            const auto& b = samples[j];
            const double score = a.feature.empty() || b.feature.empty() ? failed : OpenCV::compareFeatures(a.feature, b.feature);
            (a.person == b.person ? out.samePerson : out.differentPeople).push_back({a.name, b.name, score});
        }
    }
    return out;
}

bool FaceCalibration::accepts(double score, double threshold) const
{
    if (!std::isfinite(score))
        return false;
    // For a distance, negative scores are rejected, and e.g. a threshold of 0.6 accepts 0.5 but
    // not 0.7.
    return higherIsCloser ? score >= threshold : score >= 0 && score <= threshold;
}

FaceCalibration::Errors FaceCalibration::errorsAt(double threshold) const
{
    Errors errors;
    // Booleans add as 0 or 1.
    for (const auto& p : differentPeople)
        errors.falseAccepts += accepts(p.score, threshold);
    for (const auto& p : samePerson)
        errors.falseRejects += !accepts(p.score, threshold);
    return errors;
}

namespace {

// How close a pair is judged to be, on one scale where larger is closer and a failure is furthest.
double closeness(const FaceCalibration::Pair& p, bool higherIsCloser)
{
    // Failed pairs, and negative distances, rank furthest of all.
    if (!std::isfinite(p.score) || (!higherIsCloser && p.score < 0))
        return -std::numeric_limits<double>::infinity();
    return higherIsCloser ? p.score : -p.score;
}

} // namespace

std::optional<FaceCalibration::Pair> FaceCalibration::worstSamePerson() const
{
    if (samePerson.empty())
        return std::nullopt;
    // The least close same-person pair, with failed pairs first; among ties the earliest pair
    // wins.
    return *std::min_element(samePerson.begin(), samePerson.end(),
                             [&](const Pair& a, const Pair& b) { return closeness(a, higherIsCloser) < closeness(b, higherIsCloser); });
}

std::optional<FaceCalibration::Pair> FaceCalibration::closestDifferentPeople() const
{
    if (differentPeople.empty())
        return std::nullopt;
    // The closest pair of different people; a failed pair is chosen only if every pair failed.
    return *std::max_element(differentPeople.begin(), differentPeople.end(),
                             [&](const Pair& a, const Pair& b) { return closeness(a, higherIsCloser) < closeness(b, higherIsCloser); });
}

} // namespace veyla
