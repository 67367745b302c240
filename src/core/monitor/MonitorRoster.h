#pragma once

#include "monitor/Camera.h"
#include "monitor/Monitor.h"
#include "monitor/MonitorStream.h"

#include <functional>

namespace veyla {

// The monitors of one client as the framework switches them on and off. The camera,
// microphone and mosaic stream are held directly; the program, screen and companion
// monitors are reached through their switches, which do nothing while unset.
class MonitorRoster final : public Monitor::Roster {
public:
    struct Switches {
        std::function<bool()> isProgramScanning;
        std::function<void()> startProgramScanning;
        std::function<void()> stopProgramScanning;
        std::function<void()> startScreenRecording;
        std::function<void()> stopCompanionStreaming;
    };

    MonitorRoster(Monitor::Camera& camera, Monitor::Capture& microphone, Monitor::MonitorStream& stream, Switches switches = {})
        : camera_(camera), microphone_(microphone), stream_(stream), switches_(std::move(switches))
    {
    }

    bool isProgramScanning() const override { return switches_.isProgramScanning && switches_.isProgramScanning(); }
    void startProgramScanning() override { call(switches_.startProgramScanning); }
    void stopProgramScanning() override { call(switches_.stopProgramScanning); }
    Monitor::Capture& camera() override { return camera_; }
    Monitor::Capture& microphone() override { return microphone_; }
    void startScreenRecording() override { call(switches_.startScreenRecording); }
    void stopCompanionStreaming() override { call(switches_.stopCompanionStreaming); }
    Monitor::MonitorStream& monitorStream() override { return stream_; }

    Monitor::Camera& faceCamera() { return camera_; }
    Switches& switches() { return switches_; }

private:
    static void call(const std::function<void()>& f)
    {
        if (f)
            f();
    }

    Monitor::Camera& camera_;
    Monitor::Capture& microphone_;
    Monitor::MonitorStream& stream_;
    Switches switches_;
};

} // namespace veyla
