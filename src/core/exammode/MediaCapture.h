#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace veyla {

// One running capture into a file: sound, or pictures and sound.
class MediaCapture {
public:
    virtual ~MediaCapture() = default;
    // Ends the capture; the `ended` callback given at the start follows once the file is complete.
    virtual void finish() = 0;
};

// Starts captures: the recorders reach the devices and ffmpeg only through this seam, so
// their unit tests decide how a capture ends.
class MediaCaptureFactory {
public:
    struct Request {
        bool video = false;
        std::filesystem::path output;
    };
    // `ok` is true when the file was written completely after finish(); `error` says why not.
    using Ended = std::function<void(bool ok, const std::string& error)>;

    virtual ~MediaCaptureFactory() = default;
    // Throws AppError when the capture cannot start. `ended` runs on the main loop, once.
    virtual std::unique_ptr<MediaCapture> start(const Request& request, Ended ended) = 0;
};

} // namespace veyla
