#pragma once

#include "monitor/Monitor.h"
#include "platform/CameraSource.h"
#include "platform/MainLoop.h"

#include <opencv2/core.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace veyla {

// The instructor's small live mosaic of the student: screen, camera, companion square and
// name, one 300x260 JPEG a second on the live-stream queue.
class Monitor::MonitorStream {
public:
    static constexpr int width = 300;
    static constexpr int height = 260;

    using ScreenCapture = std::function<std::optional<cv::Mat>()>;
    using CameraFrame = std::function<std::shared_ptr<const platform::CameraFrame>()>;

    MonitorStream(Context& context, ScreenCapture captureScreen, CameraFrame cameraFrame);
    ~MonitorStream();

    int currentFile = 0;
    platform::TimerHandle streamingTimer;

    void start();
    void stop();
    // The broker's monitorType: 0 starts the stream (after `publishCompanionEnd(false)`), others stop it.
    void setMonitorType(int value, const std::function<void()>& publishCompanionResume);

    // The mosaic over `canvas` (BGR, scaled to 300x260).
    static cv::Mat mosaic(const cv::Mat& canvas, const std::optional<cv::Mat>& screen,
                          const std::shared_ptr<const platform::CameraFrame>& camera, const std::string& studentName);

private:
    void tick();

    Context& context_;
    ScreenCapture captureScreen_;
    CameraFrame cameraFrame_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace veyla
