#pragma once

#include "model/AppError.h"
#include "monitor/Camera.h"

#include <functional>
#include <optional>
#include <string>

namespace veyla {

namespace platform {
class DevicePresence;
class ScreenSource;
}

// The camera, microphone and screen-recording checks before and during the exam. Linux has
// no per-program permissions: a device is "authorized" when it is there and opens, and the
// screen may be recorded when a grab of the whole display works.
class PermissionHandler {
public:
    static constexpr const char* noMedia = "Computer doesn't have media!";
    static constexpr const char* cannotRecordScreen = "Can't record screen! Please check Screen Recording permission in accessablity!";

    static bool hasVideoDevice(platform::DevicePresence& devices);
    static bool hasAudioDevice(platform::DevicePresence& devices);
    // Without a camera `denied`; otherwise the camera's start and then the face verification,
    // whose final status is the result.
    static void checkCamera(platform::DevicePresence& devices, Monitor::Camera& camera, Monitor::Camera::StatusHandler completion);
    // Without a microphone the error noMedia; otherwise the microphone's listening test.
    static void checkMicrophone(platform::DevicePresence& devices, Monitor::Microhone& microphone,
                                std::function<void(std::optional<AppError>)> completion);
    // None when the display can be grabbed, else why not.
    static std::optional<std::string> screenRecordingError(platform::ScreenSource& screen);
};

} // namespace veyla
