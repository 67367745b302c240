#pragma once

#include "platform/BuildConfig.h"
#include "platform/CameraSource.h"
#include "platform/MainLoop.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace veyla {
class ChildProcess;
}

namespace veyla::desktop {

// A camera read through an ffmpeg child that writes raw BGRA frames of a fixed size on a pipe;
// the frames are cut and handed over on the child's reader thread. The input is a V4L2 device
// or, in development builds, a video or still picture decoded in a loop at a steady rate.
class FFmpegCamera final : public platform::CameraSource {
public:
    struct Input {
        enum class Kind { device, file };
        Kind kind = Kind::device;
        std::filesystem::path path;
    };
    struct Options {
        Input input;
        int width = 640;
        int height = 480;
        int framesPerSecond = 15;
        // Frames handed over per second (at most framesPerSecond; 0: all). The rest are dropped
        // in ffmpeg before they are scaled and converted: the monitors look once a second.
        int deliveredPerSecond = 0;
        // The ffmpeg the build trusts; a release build never takes one from the PATH.
        std::filesystem::path ffmpeg = platform::BuildConfig::ffmpegProgram().value_or("ffmpeg");
        std::function<void(const std::string&)> log; // why the camera stopped; dropped when empty
    };

    // Options for an input with the rest left at their defaults.
    static Options forInput(Input input, int width = 640, int height = 480, int framesPerSecond = 15)
    {
        Options o;
        o.input = std::move(input);
        o.width = width;
        o.height = height;
        o.framesPerSecond = framesPerSecond;
        return o;
    }

    // The default input: the first /dev/video* device. Development builds also accept
    // VEYLA_CAMERA=file:PATH (a video or picture) or VEYLA_CAMERA=/dev/videoN.
    static Input defaultInput();
    // "file:PATH" or a device path; absent for other text. Files are refused in release builds.
    static std::optional<Input> parseInput(const std::string& text, std::string& error);

    FFmpegCamera(platform::MainLoop& loop, Options options);
    ~FFmpegCamera() override;

    OpenResult open(std::string& error) override;
    void setFrameHandler(FrameHandler handler) override;
    void startRunning() override;
    void stopRunning() override;
    bool isRunning() const override { return running_; }

    // Why the last run ended on its own (device gone, unreadable file); empty otherwise.
    std::string lastError() const;

private:
    void receive(std::string_view bytes);
    std::shared_ptr<platform::CameraFrame> newFrame();

    // Frames handed over come back here when their last holder lets go, so that a running
    // camera reuses a few buffers instead of mapping and faulting in a new megabyte per frame.
    struct FramePool {
        std::mutex mutex;
        std::vector<std::unique_ptr<platform::CameraFrame>> spare;
    };
    std::shared_ptr<FramePool> pool_ = std::make_shared<FramePool>();
    std::shared_ptr<platform::CameraFrame> filling_; // the frame being read; reader thread only
    std::size_t filled_ = 0;

    platform::MainLoop& loop_;
    Options options_;
    std::unique_ptr<ChildProcess> child_;
    std::atomic<bool> running_{false};
    std::shared_ptr<std::atomic<bool>> current_; // this run is still wanted

    mutable std::mutex handlerMutex_; // guards handler_; held while a frame is handed over
    FrameHandler handler_;
    mutable std::mutex errorMutex_;
    std::string lastError_;
};

} // namespace veyla::desktop
