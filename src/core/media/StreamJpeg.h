#pragma once

#include <opencv2/core/mat.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace veyla::media {

// The media tool's JPEG recompression ("-q:v 10" of ffmpeg's MJPEG encoder) done in the process,
// for the pictures sent every second while a stream runs: the same quantization (MPEG-1 intra
// matrix scaled by 10/8, DC step 8, one table for every component), 4:2:0 sampling and
// optimized Huffman tables, so the server receives the same picture without a child per second.
// Takes 8-bit gray, BGR or BGRA pictures; absent (with the reason in `error`) otherwise.
std::optional<std::vector<unsigned char>> encodeStreamJpeg(const cv::Mat& picture, std::string& error);

// Encodes as above and replaces `file` atomically; the reason on failure.
std::optional<std::string> writeStreamJpeg(const cv::Mat& picture, const std::filesystem::path& file);

} // namespace veyla::media
