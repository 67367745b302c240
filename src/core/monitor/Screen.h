#pragma once

#include "model/Image.h"
#include "monitor/EvidenceServer.h"
#include "monitor/Monitor.h"
#include "monitor/MonitorWindow.h"
#include "monitor/ScreenService.h"
#include "platform/MainLoop.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace veyla {

// The screen recording (one picture every 4 seconds with the camera inset and the time,
// composed into a video every 180 seconds) and the screen stream to the instructor (one
// picture a second while the stream switch is on). Runs on the main loop.
class Monitor::Screen {
public:
    static constexpr int pictureWidth = 900;
    // The camera's newest frame at a width; none when the camera has no frame.
    using CameraInset = std::function<std::optional<Image>(int width)>;

    Screen(Context& context, ScreenService& service, EvidenceServer& evidence, MonitorWindow& window, CameraInset camera);
    ~Screen();
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    platform::TimerHandle timer;
    int seconds = 0;
    int currentSession = 0;
    int currentImageIndex = 24;
    platform::TimerHandle streamingTimer;
    cv::Size lastImageSize{0, 0};

    // One picture 900 wide (even height) to a JPEG file; with the camera flag the camera inset
    // and the time stamp are drawn in and failures are shown to the student. The error text
    // when no picture was written. A stream picture is written at once at the media tool's
    // recompression quality (it needs no recompression afterwards).
    std::optional<std::string> capturePicture(const std::filesystem::path& to, bool withCamera, bool forStream = false);

    void startRecording();
    // Stops the stream and the recording and composes the open split; `completion` runs once
    // the video was handed on (at once when there is nothing to compose).
    void stopAndCompose(std::function<void()> completion);
    void startStreaming();
    void stopStreaming() { streamingTimer.invalidate(); }

    // The numbered pictures of `folder` into the video `name` + ".mp4" in the same parent,
    // uploaded once made; `done` runs when it was handed on (at once without the folder).
    static void composeFolder(Context& context, const std::filesystem::path& folder, const std::string& name, std::function<void()> done);

private:
    void recordingTick();
    void compose(int split, std::function<void()> completion);
    void streamTick();

    Context& context_;
    ScreenService& service_;
    EvidenceServer& evidence_;
    MonitorWindow& window_;
    CameraInset camera_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace veyla
