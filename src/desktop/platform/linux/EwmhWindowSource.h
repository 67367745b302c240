#pragma once

#include "platform/WindowSource.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

namespace veyla::desktop {

// The desktop's windows through the window manager's EWMH properties (_NET_ACTIVE_WINDOW,
// _NET_CLIENT_LIST, _NET_WM_NAME, _NET_WM_PID) and WM_CLASS over xcb; the program behind a
// window from /proc. The connection is made on first use and again after the X server went away.
class EwmhWindowSource final : public platform::WindowSource {
public:
    // `display` as for xcb_connect (empty: $DISPLAY); `proc` the process folder (tests).
    explicit EwmhWindowSource(std::string display = {}, std::filesystem::path proc = "/proc");
    ~EwmhWindowSource() override;

    std::optional<platform::WindowInfo> frontWindow(std::string& error) override;
    std::vector<platform::WindowInfo> windows(std::string& error) override;
    std::vector<platform::ProcessInfo> runningPrograms() override;

    // comm and program file name of a process; empty texts when unreadable.
    platform::ProcessInfo process(int pid) const;

private:
    struct Connection;
    bool connect(std::string& error);
    platform::WindowInfo describe(std::uint32_t window);

    std::string display_;
    std::filesystem::path proc_;
    std::mutex mutex_; // the main loop and the background automation test both ask
    std::unique_ptr<Connection> connection_;
};

} // namespace veyla::desktop
