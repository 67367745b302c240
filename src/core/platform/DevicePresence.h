#pragma once

namespace veyla::platform {

// Whether the devices the checks need are there now (asked again every few seconds by the
// device watcher, so it must be cheap and must not take the device from a running session).
class DevicePresence {
public:
    virtual ~DevicePresence() = default;
    virtual bool hasCamera() = 0;
    virtual bool hasMicrophone() = 0;
};

} // namespace veyla::platform
