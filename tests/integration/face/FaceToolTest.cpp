// `veyla-tool face calibrate`, the accuracy report the match threshold is chosen from.
#include "face/OpenCV.h"
#include "storage/ChildProcess.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

using namespace veyla;
namespace fs = std::filesystem;

namespace {

fs::path veylaTool()
{
    const char* binary = std::getenv("VEYLA_BINARY_DIR");
    return fs::path(binary ? binary : VEYLA_BINARY_DIR) / "tools" / "veyla-tool" / "veyla-tool";
}

std::string photoFolder()
{
    const char* data = std::getenv("VEYLA_TESTDATA");
    return (fs::path(data ? data : "") / "faces").string();
}

} // namespace

TEST(FaceTool, CalibrateReportsErrorsPerThresholdAndWhatItLeftOut)
{
    ProcessOptions separate;
    separate.errors = ProcessOptions::Errors::separate;
    const auto result =
        ChildProcess::run(veylaTool(), {"face", "calibrate", photoFolder(), "--from", "0.40", "--to", "0.80", "--step", "0.2"}, separate);
    ASSERT_TRUE(result.succeeded()) << result.output << result.errorOutput;
    const std::string& out = result.output;
    for (const std::string line : {
             ": 8 pictures, 4 same-person and 24 different-person pairs (L2 distance, lower is closer, ",
             "\nleft out (not one person number in the name): two_people_london_001_004.jpg\n",
             "\nleft out (not one person number in the name): no_face_fruits.jpg\n",
             "\nworst same-person score: 0.",
             "\n0.400          0 / 24       0.00 %      0 / 4        0.00 %\n",
             // Well above the built bound impostors get through.
             "\n0.800          4 / 24      16.67 %      0 / 4        0.00 %\n",
         })
        EXPECT_NE(out.find(line), std::string::npos) << line << "\nin:\n" << out;
    char built[128];
    std::snprintf(built, sizeof built, "\n%-9.3f      0 / 24       0.00 %%      0 / 4        0.00 %%  <- built threshold\n", OpenCV::resNetL2Threshold);
    EXPECT_NE(out.find(built), std::string::npos) << out;

    for (const std::vector<std::string>& bad : {std::vector<std::string>{"face", "calibrate", photoFolder(), "--step", "0"},
                                                std::vector<std::string>{"face", "calibrate", photoFolder(), "--from", "x"},
                                                std::vector<std::string>{"face", "calibrate"}}) {
        const auto refused = ChildProcess::run(veylaTool(), bad);
        EXPECT_EQ(refused.exitStatus, 2) << refused.output;
    }
}
