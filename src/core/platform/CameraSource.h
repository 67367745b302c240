#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace veyla::platform {

// One camera picture: 32-bit BGRA, rows packed (width * 4 bytes each).
struct CameraFrame {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bgra;
};

// The camera the monitors watch: the front camera where the platform can tell, else the
// default video device.
class CameraSource {
public:
    enum class OpenResult { opened, noDevice, failed, cannotAddInput };
    using FrameHandler = std::function<void(std::shared_ptr<const CameraFrame>)>;

    virtual ~CameraSource() = default;
    // Finds the device and prepares BGRA output, late frames discarded. `error` explains `failed`.
    virtual OpenResult open(std::string& error) = 0;
    // Frames arrive on the source's own thread, one at a time. Once this returns, the old
    // handler is no longer running nor called again (monitors clear it when they go).
    virtual void setFrameHandler(FrameHandler handler) = 0;
    virtual void startRunning() = 0;
    virtual void stopRunning() = 0;
    virtual bool isRunning() const = 0;
};

} // namespace veyla::platform
