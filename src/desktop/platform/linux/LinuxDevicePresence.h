#pragma once

#include "linux/FFmpegCamera.h"
#include "platform/DevicePresence.h"

#include <string>

namespace veyla::desktop {

// A camera is there when its device node (or, in development builds, its file) exists; a
// microphone when PulseAudio has a source to record from.
class LinuxDevicePresence final : public platform::DevicePresence {
public:
    explicit LinuxDevicePresence(FFmpegCamera::Input camera = FFmpegCamera::defaultInput(), std::string pulseServer = {})
        : camera_(std::move(camera)), pulseServer_(std::move(pulseServer))
    {
    }
    bool hasCamera() override;
    bool hasMicrophone() override;

private:
    FFmpegCamera::Input camera_;
    std::string pulseServer_;
};

} // namespace veyla::desktop
