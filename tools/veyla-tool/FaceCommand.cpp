/*
 * A command-line front end to the client's face layer: it counts faces, matches two pictures, cuts
 * faces out into PNG files, or calibrates the match threshold over a folder. Every action loads
 * the face models first. Count, match and crops time the load and each step in milliseconds and
 * print one JSON object, while calibrate prints a text table. Unreadable pictures are passed on
 * empty and change only the exit code, through the file-wide unreadable flag.
 */
#include "Command.h"

#include "face/FaceCalibration.h"
#include "face/FaceModels.h"
#include "face/OpenCV.h"

#include <opencv2/imgcodecs.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Set by readPicture on any failed read, and read only at the end of run to choose exit code 1.
bool unreadable = false;

// An unreadable file is an empty picture: the face layer answers it with its own diagnostics,
// and the command's exit code says that an input was bad.
cv::Mat readPicture(const std::string& path)
{
    cv::Mat picture = cv::imread(path, cv::IMREAD_COLOR);
    if (picture.empty()) {
        std::cerr << "face: cannot read a picture from " << path << "\n";
        unreadable = true;
    }
    return picture;
}

int usage()
{
    std::cerr << "usage: veyla-tool face count IMAGE | match REFERENCE CANDIDATE | crops IMAGE OUTDIR\n"
                 "       veyla-tool face calibrate FOLDER [--from T --to T --step S]\n";
    return 2;
}

// Reads an option as a double and returns the fallback when the option is absent. When the text is
// not entirely a finite number, it prints a message and returns nothing: "0.5" passes, while
// "0.5x", "abc" and "inf" fail.
std::optional<double> number(const veyla::tool::Args& args, const std::string& name, double fallback)
{
    const auto text = veyla::tool::option(args, name);
    if (!text)
        return fallback;
    try {
        size_t used = 0;
        const double value = std::stod(*text, &used);
        if (used == text->size() && std::isfinite(value))
            return value;
    } catch (const std::exception&) {
    }
    std::cerr << "face: " << name << " needs a number, not \"" << *text << "\"\n";
    return std::nullopt;
}

// Formats a pair as its score and names, for example "0.4123 (a ~ b)". A non-finite score prints
// "no face", and a missing pair prints "none".
std::string pairText(const std::optional<veyla::FaceCalibration::Pair>& pair)
{
    if (!pair)
        return "none";
    char score[32];
    std::snprintf(score, sizeof score, "%.4f", pair->score);
    return std::string(std::isfinite(pair->score) ? score : "no face") + " (" + pair->first + " ~ " + pair->second + ")";
}

// Returns the percentage of count in of with two decimals, so 3 of 200 gives "1.50 %". An empty
// total gives "0.00 %" rather than dividing by zero.
std::string rate(size_t count, size_t of)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f %%", of ? 100.0 * double(count) / double(of) : 0.0);
    return text;
}

// False accepts and false rejects of every pair of a folder, per threshold: the curve the
// match threshold is chosen from.
int calibrate(const std::filesystem::path& folder, const veyla::tool::Args& args)
{
    // Distance type 0 is treated as cosine similarity, which sets the default range and the header
    // wording; any other type is reported as L2 distance.
    const bool cosine = veyla::OpenCV::distanceType() == 0;
    const auto from = number(args, "--from", cosine ? 0.20 : 0.30);
    const auto to = number(args, "--to", cosine ? 0.60 : 0.70);
    const auto step = number(args, "--step", 0.02);
    if (!from || !to || !step)
        return 2;
    // Bounds the table size: the cosine defaults, 0.20 to 0.60 with step 0.02, give 20 steps, but
    // a step of 0.00001 over the same range would give 40000 steps and is rejected.
    if (*step <= 0 || *to < *from || (*to - *from) / *step > 10000) {
        std::cerr << "face: thresholds need --from <= --to and a step above 0 (at most 10000 rows)\n";
        return 2;
    }
    if (!std::filesystem::is_directory(folder)) {
        std::cerr << "face: no folder " << folder << "\n";
        return 1;
    }
    const auto start = Clock::now();
    const auto c = veyla::FaceCalibration::measure(folder);
    const size_t same = c.samePerson.size();
    const size_t different = c.differentPeople.size();
    std::cout << "folder " << folder.string() << ": " << c.compared.size() << " pictures, " << same << " same-person and " << different
              << " different-person pairs (" << (cosine ? "cosine similarity, higher is closer" : "L2 distance, lower is closer") << ", "
              << long(millisecondsSince(start)) << " ms)\n";
    for (const auto& name : c.leftOut)
        std::cout << "left out (not one person number in the name): " << name << "\n";
    for (const auto& name : c.faceless)
        std::cout << "no face found: " << name << "\n";
    std::cout << "worst same-person score: " << pairText(c.worstSamePerson()) << "\n"
              << "closest different-person score: " << pairText(c.closestDifferentPeople()) << "\n\n";

    std::printf("%-9s  %-22s  %-22s\n", "threshold", "false accepts", "false rejects");
    const auto row = [&](double threshold, const char* note) {
        const auto e = c.errorsAt(threshold);
        std::printf("%-9.3f  %5zu / %-5zu %9s  %5zu / %-5zu %9s%s\n", threshold, e.falseAccepts, different, rate(e.falseAccepts, different).c_str(),
                    e.falseRejects, same, rate(e.falseRejects, same).c_str(), note);
    };
    // Rounding the step count absorbs floating-point error. If (0.60-0.20)/0.02 comes out as
    // 19.999, lround makes it 20, so the row for --to is still printed. Rows are computed as from
    // + i*step rather than by repeated addition.
    const long steps = std::lround((*to - *from) / *step);
    for (long i = 0; i <= steps; ++i)
        row(*from + double(i) * *step, "");
    // The built-in threshold gets its own marked row after the range, whether or not it falls
    // inside it.
    row(veyla::OpenCV::threshold(), "  <- built threshold");
    std::fflush(stdout);
    return 0;
}

// Checks the action and word count before loading the models, so a wrong call costs no model load.
// calibrate is handled separately because it prints a table rather than JSON.
int run(const veyla::tool::Args& args)
{
    // Values of --from, --to and --step are left out, so "calibrate DIR --step 0.01" leaves two
    // words.
    const auto words = veyla::tool::positional(args, {"--from", "--to", "--step"});
    if (words.empty())
        return usage();
    const std::string& action = words[0];
    if (action == "calibrate" && words.size() == 2) {
        if (!veyla::FaceModels::load())
            return 1;
        return calibrate(words[1], args);
    }
    if (!((action == "count" && words.size() == 2) || (action == "match" && words.size() == 3) || (action == "crops" && words.size() == 3)))
        return usage();

    // start is reused: it first measures the model load, then is reset before each measured step.
    auto start = Clock::now();
    if (!veyla::FaceModels::load())
        return 1;
    veyla::Json out{{"models", veyla::FaceModels::directory().string()}, {"timings_ms", {{"load", millisecondsSince(start)}}}};

    if (action == "count") {
        const cv::Mat picture = readPicture(words[1]);
        start = Clock::now();
        // The picture may be empty after a failed read, and it is passed on all the same.
        out["count"] = veyla::OpenCV::detectFaceCountWithImage(picture);
        out["timings_ms"]["count"] = millisecondsSince(start);
    } else if (action == "match") {
        const cv::Mat reference = readPicture(words[1]);
        const cv::Mat candidate = readPicture(words[2]);
        start = Clock::now();
        const veyla::Json result = veyla::OpenCV::matchFacesWithImage1(reference, candidate);
        out["timings_ms"]["match"] = millisecondsSince(start);
        out["score"] = result["score"];
        out["match"] = result["match"];
        out["distance_type"] = veyla::OpenCV::distanceType();
        out["threshold"] = veyla::OpenCV::threshold();
    } else {
        const cv::Mat picture = readPicture(words[1]);
        const std::filesystem::path folder = words[2];
        std::error_code ec;
        // An existing folder is fine; an error is reported only when the folder cannot be created.
        std::filesystem::create_directories(folder, ec);
        if (ec) {
            std::cerr << "face: cannot make " << folder << ": " << ec.message() << "\n";
            return 1;
        }
        start = Clock::now();
        const auto crops = veyla::OpenCV::facesIn(picture);
        out["timings_ms"]["faces"] = millisecondsSince(start);
        out["crops"] = veyla::Json::array();
        for (size_t i = 0; i < crops.size(); ++i) {
            // Crops are numbered from 1, so the first face goes to face_1.png.
            const auto file = folder / ("face_" + std::to_string(i + 1) + ".png");
            if (!cv::imwrite(file.string(), crops[i])) {
                std::cerr << "face: cannot write " << file << "\n";
                return 1;
            }
            out["crops"].push_back({{"file", file.string()}, {"width", crops[i].cols}, {"height", crops[i].rows}});
        }
    }
    std::cout << out.dump(2) << "\n";
    // The output is printed even when a picture was unreadable, and the exit code still reports
    // the bad input.
    return unreadable ? 1 : 0;
}

veyla::tool::Registration reg("face", {"face count IMAGE | match REFERENCE CANDIDATE | crops IMAGE OUTDIR | calibrate FOLDER  - count, match or cut out faces with the face models, or report false accepts and rejects per threshold", run});

} // namespace
