#include "linux/DisplaySession.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <string_view>

namespace veyla::desktop {

namespace {

std::string_view env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? std::string_view(v) : std::string_view();
}

} // namespace

DisplaySession currentDisplaySession()
{
    // XWayland sets DISPLAY too, but only shows its own clients: Wayland wins.
    if (!env("WAYLAND_DISPLAY").empty() || env("XDG_SESSION_TYPE") == "wayland")
        return DisplaySession::wayland;
    if (!env("DISPLAY").empty())
        return DisplaySession::x11;
    return DisplaySession::none;
}

std::string displaySessionProblem()
{
    switch (currentDisplaySession()) {
    case DisplaySession::wayland:
        return "This Wayland session does not let programs see the screen or other windows; "
               "log in with an X11 (Xorg) session to take the exam";
    case DisplaySession::none: return "No graphical display (DISPLAY is not set)";
    case DisplaySession::x11: break;
    }
    return {};
}

xcb_connection_t* connectDisplay(const std::string& display, bool lost, int& screen, std::string& error)
{
    if (display.empty()) {
        if (std::string problem = displaySessionProblem(); !problem.empty()) {
            error = problem;
            return nullptr;
        }
    }
    xcb_connection_t* c = xcb_connect(display.empty() ? nullptr : display.c_str(), &screen);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        error = lost ? "The X display went away" : "Cannot open the X display";
        return nullptr;
    }
    return c;
}

} // namespace veyla::desktop
