/*
 * Device and screen checks built on DevicePresence, the camera, the microphone and a screen
 * source: a missing device fails at once through the completion, otherwise the device's own test
 * supplies the result.
 */
#include "checks/PermissionHandler.h"

#include "monitor/Microhone.h"
#include "platform/DevicePresence.h"
#include "platform/ScreenSource.h"

namespace veyla {

bool PermissionHandler::hasVideoDevice(platform::DevicePresence& devices)
{
    return devices.hasCamera();
}

bool PermissionHandler::hasAudioDevice(platform::DevicePresence& devices)
{
    return devices.hasMicrophone();
}

void PermissionHandler::checkCamera(platform::DevicePresence& devices, Monitor::Camera& camera,
                                    Monitor::Camera::StatusHandler completion)
{
    if (!hasVideoDevice(devices)) {
        completion(Monitor::Camera::FaceVerificationStatus::denied);
        return;
    }
    // The lambda holds a raw pointer, so the camera must outlive the start's callback; the start
    // status is passed to verifyFace, whose completion gives the final status.
    Monitor::Camera* target = &camera;
    camera.startSession([target, completion](Monitor::Camera::FaceVerificationStatus status) {
        target->verifyFace(status, completion);
    });
}

void PermissionHandler::checkMicrophone(platform::DevicePresence& devices, Monitor::Microhone& microphone,
                                        std::function<void(std::optional<AppError>)> completion)
{
    if (!hasAudioDevice(devices)) {
        completion(AppError::custom(noMedia));
        return;
    }
    // Only the error is forwarded; the level the test reports is dropped.
    microphone.testMicrophone([completion](std::optional<float>, std::optional<AppError> error) { completion(std::move(error)); });
}

std::optional<std::string> PermissionHandler::screenRecordingError(platform::ScreenSource& screen)
{
    std::string error;
    const auto picture = screen.capture(error);
    // A picture with zero width or height counts as a failed grab.
    if (picture && picture->width > 0 && picture->height > 0)
        return std::nullopt;
    // The grab's error text, when any, is appended in parentheses, e.g. "x" gives
    // cannotRecordScreen followed by " (x)".
    return std::string(cannotRecordScreen) + (error.empty() ? "" : " (" + error + ")");
}

} // namespace veyla
