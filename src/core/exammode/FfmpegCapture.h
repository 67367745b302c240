#pragma once

#include "exammode/MediaCapture.h"
#include "exammode/SharedSources.h"
#include "platform/MainLoop.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace veyla {

// Captures through an ffmpeg child: the microphone's sound (8 kHz mono 32-bit) and, for a
// video, the camera's pictures (scaled to one size, at a steady frame rate) reach ffmpeg
// through named pipes in a private folder; ffmpeg writes AAC (audio) or H.264 and AAC
// (video) into the output file and ends by itself once both pipes are closed.
// The capture taps the shared sources, so a monitor reading the same camera or microphone
// keeps its pictures and sound; a source nobody else runs runs just for the capture.
class FfmpegCapture final : public MediaCaptureFactory {
public:
    struct Options {
        platform::MainLoop& loop;
        std::filesystem::path ffmpeg;
        SharedMicrophone& microphone;
        SharedCamera* camera = nullptr; // none: video captures fail
        int width = 640;
        int height = 480;
        int framesPerSecond = 15;
        // Each camera picture while a video is recorded, on the camera's thread (the preview).
        std::function<void(std::shared_ptr<const platform::CameraFrame>)> preview;
    };

    explicit FfmpegCapture(Options options) : options_(std::move(options)) {}
    std::unique_ptr<MediaCapture> start(const Request& request, Ended ended) override;

    // The ffmpeg arguments for a capture reading the given pipes (relative names) into `output`.
    std::vector<std::string> arguments(bool video, const std::string& audioPipe, const std::string& videoPipe,
                                       const std::string& output) const;

private:
    Options options_;
};

} // namespace veyla
