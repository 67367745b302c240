#pragma once

namespace veyla {

// What the presence message needs to know of the camera monitor. Read on the main loop.
class CameraState {
public:
    virtual ~CameraState() = default;
    // The capture session exists and runs.
    virtual bool isCaptureRunning() const = 0;
    // The event lets the camera be on although it is not capturing yet.
    virtual bool canOn() const = 0;
};

} // namespace veyla
