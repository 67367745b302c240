#include "media/StreamJpeg.h"
#include "storage/ChildProcess.h"

#include "TempDir.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

using namespace veyla;
namespace fs = std::filesystem;

namespace {

// The parts of a JPEG that set its quality and layout: quantization tables and frame header.
struct Layout {
    std::vector<std::vector<int>> tables; // in file order, zigzag
    std::string frame;                    // the SOF0 body: precision, size, components with sampling and table
};

Layout layoutOf(const std::vector<unsigned char>& d)
{
    Layout layout;
    for (size_t i = 2; i + 4 <= d.size() && d[i] == 0xFF;) {
        const int marker = d[i + 1];
        const size_t length = (size_t(d[i + 2]) << 8) | d[i + 3];
        if (marker == 0xDB)
            for (size_t j = i + 4; j + 65 <= i + 2 + length; j += 65)
                layout.tables.emplace_back(d.begin() + long(j + 1), d.begin() + long(j + 65));
        if (marker == 0xC0)
            layout.frame.assign(d.begin() + long(i + 4), d.begin() + long(i + 2 + length));
        if (marker == 0xDA)
            break;
        i += 2 + length;
    }
    return layout;
}

std::vector<unsigned char> bytesOf(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

} // namespace

// A stream picture made in the process must be what ffmpeg's "-q:v 10" recompression gives the
// server: same quantization, sampling and size, about the same bytes.
TEST(StreamJpeg, MatchesTheMediaToolsRecompression)
{
    test::TempDir tmp;
    const fs::path faces = fs::path(std::getenv("VEYLA_TESTDATA")) / "faces";
    cv::Mat photo;
    for (const auto& entry : fs::directory_iterator(faces))
        if (entry.path().extension() == ".jpg" && (photo = cv::imread(entry.path().string())).data)
            break;
    ASSERT_FALSE(photo.empty());
    cv::Mat bgr;
    cv::resize(photo, bgr, cv::Size(900, 676), 0, 0, cv::INTER_AREA);
    cv::Mat bgra;
    cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);

    const fs::path full = tmp.path() / "full.jpg", viaTool = tmp.path() / "tool.jpg";
    ASSERT_TRUE(cv::imwrite(full.string(), bgr, {cv::IMWRITE_JPEG_QUALITY, 100}));
    ProcessOptions options;
    options.errors = ProcessOptions::Errors::discard;
    ChildProcess::run("ffmpeg", {"-nostdin", "-loglevel", "error", "-y", "-i", full.string(), "-q:v", "10", viaTool.string()}, options);
    const auto tool = bytesOf(viaTool);
    ASSERT_FALSE(tool.empty());

    for (const cv::Mat& picture : {bgr, bgra}) {
        std::string error;
        const auto ours = media::encodeStreamJpeg(picture, error);
        ASSERT_TRUE(ours) << error;
        const Layout a = layoutOf(*ours), b = layoutOf(tool);
        ASSERT_FALSE(b.tables.empty());
        EXPECT_EQ(a.tables, b.tables);
        EXPECT_EQ(a.frame, b.frame);
        EXPECT_NEAR(double(ours->size()), double(tool.size()), 0.15 * double(tool.size()));
        const cv::Mat decoded = cv::imdecode(*ours, cv::IMREAD_COLOR);
        ASSERT_EQ(decoded.size(), bgr.size());
        EXPECT_GT(cv::PSNR(decoded, bgr), 30);
    }

    // Written in place; pictures it cannot encode are a clear error and leave the file alone.
    const fs::path file = tmp.path() / "img1.jpg";
    EXPECT_EQ(media::writeStreamJpeg(bgr, file), std::nullopt);
    EXPECT_EQ(cv::imread(file.string()).size(), bgr.size());
    const auto kept = bytesOf(file);
    EXPECT_NE(media::writeStreamJpeg(cv::Mat(), file), std::nullopt);
    EXPECT_NE(media::writeStreamJpeg(cv::Mat(10, 10, CV_32FC3), file), std::nullopt);
    EXPECT_EQ(bytesOf(file), kept);
}
