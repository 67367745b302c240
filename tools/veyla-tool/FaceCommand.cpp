#include "Command.h"

#include "face/FaceModels.h"
#include "face/OpenCV.h"

#include <opencv2/imgcodecs.hpp>

#include <chrono>
#include <filesystem>
#include <iostream>

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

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
    std::cerr << "usage: veyla-tool face count IMAGE | match REFERENCE CANDIDATE | crops IMAGE OUTDIR\n";
    return 2;
}

int run(const veyla::tool::Args& args)
{
    const auto words = veyla::tool::positional(args, {});
    if (words.empty())
        return usage();
    const std::string& action = words[0];
    if (!((action == "count" && words.size() == 2) || (action == "match" && words.size() == 3) || (action == "crops" && words.size() == 3)))
        return usage();

    auto start = Clock::now();
    if (!veyla::FaceModels::load())
        return 1;
    veyla::Json out{{"models", veyla::FaceModels::directory().string()}, {"timings_ms", {{"load", millisecondsSince(start)}}}};

    if (action == "count") {
        const cv::Mat picture = readPicture(words[1]);
        start = Clock::now();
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
            const auto file = folder / ("face_" + std::to_string(i + 1) + ".png");
            if (!cv::imwrite(file.string(), crops[i])) {
                std::cerr << "face: cannot write " << file << "\n";
                return 1;
            }
            out["crops"].push_back({{"file", file.string()}, {"width", crops[i].cols}, {"height", crops[i].rows}});
        }
    }
    std::cout << out.dump(2) << "\n";
    return unreadable ? 1 : 0;
}

veyla::tool::Registration reg("face", {"face count IMAGE | match REFERENCE CANDIDATE | crops IMAGE OUTDIR  - count, match or cut out faces with the face models", run});

} // namespace
