#pragma once

#include "monitor/EvidenceServer.h"
#include "monitor/Monitor.h"
#include "monitor/MonitorRoster.h"
#include "monitor/MonitorWindow.h"
#include "monitor/Screen.h"
#include "monitor/ScreenService.h"
#include "monitor/System.h"
#include "platform/ScreenSource.h"
#include "platform/WindowSource.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace veyla {

// The screen recording and the program monitor over one display's picture and window
// sources, as the exam window's roster and `veyla-tool proctor` both set them up. The screen
// monitor exists once the display gives a picture; the program monitor once there is a
// screen to take its screenshots from and a window manager that names the front window.
class ScreenWatch {
public:
    struct Services {
        platform::ScreenSource& screen;
        platform::WindowSource& windows;
        EvidenceServer& evidence;
        MonitorWindow& window;
        Monitor::Screen::CameraInset camera; // the camera's newest frame for the recording's inset
        int ownPid;                          // the process whose windows never offend
    };

    ScreenWatch(Monitor::Context& context, Services services);
    ~ScreenWatch();
    ScreenWatch(const ScreenWatch&) = delete;
    ScreenWatch& operator=(const ScreenWatch&) = delete;

    // Makes the screen monitor (once); the reason when the display gives no picture.
    std::optional<std::string> openScreen();
    // Makes the program monitor (once); the reason when it cannot watch.
    std::optional<std::string> openPrograms();

    ScreenService* service() { return service_.get(); }
    Monitor::Screen* screen() { return screen_.get(); }
    Monitor::System* programs() { return system_.get(); }

    // The roster's switches over these monitors: program scanning and the screen recording,
    // each doing nothing while its monitor is missing. The companion's switch is left alone.
    void fill(MonitorRoster::Switches& switches);
    // The recording started unless it runs (the exam's last-five-minutes start, the roster's full one).
    void startRecording();
    // Ends the program scan and the screen stream.
    void stop();
    // Stops the recording and composes its open split; `done` runs once it was handed on (at
    // once without a screen).
    void compose(std::function<void()> done);

private:
    Monitor::Context& context_;
    Services services_;
    std::unique_ptr<ScreenService> service_;
    std::unique_ptr<Monitor::Screen> screen_;
    std::unique_ptr<Monitor::System> system_;
};

} // namespace veyla
