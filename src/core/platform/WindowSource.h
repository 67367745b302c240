#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace veyla::platform {

// A top-level window of the desktop and the program behind it.
struct WindowInfo {
    std::uint64_t id = 0;
    std::string title;      // the window's title (UTF-8), empty when it has none
    std::string className;  // WM_CLASS class part ("XTerm", "libreoffice-writer"), empty when unset
    std::string instance;   // WM_CLASS instance part
    int pid = 0;            // 0 when the window does not tell
    std::string processName; // the program's name from /proc (comm), empty when unknown
    std::string executable;  // the program file's name (last component of /proc/PID/exe), empty when unknown
};

// A running program (for the screen-recording check).
struct ProcessInfo {
    int pid = 0;
    std::string name;       // comm
    std::string executable; // last component of the program file, empty when unreadable
};

// The desktop's windows: the one in front and the list the window manager keeps. Sessions
// without a window manager that tells (no EWMH, Wayland) fail with a reason in `error`.
class WindowSource {
public:
    virtual ~WindowSource() = default;
    // The active window; none with `error` empty when no window is active.
    virtual std::optional<WindowInfo> frontWindow(std::string& error) = 0;
    // Every managed window, bottom to top; empty with `error` set on failure.
    virtual std::vector<WindowInfo> windows(std::string& error) = 0;
    // Every process of the machine that can be read.
    virtual std::vector<ProcessInfo> runningPrograms() = 0;
};

} // namespace veyla::platform
