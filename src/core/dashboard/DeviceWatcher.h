#pragma once

#include "platform/DevicePresence.h"
#include "platform/MainLoop.h"

#include <functional>

namespace veyla {

// Watches during the exam that the camera and the microphone the checks found are still there.
// Linux shows no revoked permission, only a device that is gone; audio servers drop their
// devices for a moment when they restart or switch the default, so a device counts as gone
// only when none of its kind exists at a tick, and each kind is reported once.
class DeviceWatcher {
public:
    enum class Device { camera, microphone };
    static constexpr double intervalSeconds = 5;

    DeviceWatcher(platform::MainLoop& loop, platform::DevicePresence& presence);

    // `gone` runs on the main loop. Only the kinds asked for are watched.
    void start(bool camera, bool microphone, std::function<void(Device)> gone);
    void stop();
    bool isWatching() const { return timer_.isValid(); }

private:
    void tick();

    platform::MainLoop& loop_;
    platform::DevicePresence& presence_;
    platform::TimerHandle timer_;
    bool camera_ = false;
    bool microphone_ = false;
    std::function<void(Device)> gone_;
};

} // namespace veyla
