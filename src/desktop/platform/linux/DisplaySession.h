#pragma once

#include <string>

struct xcb_connection_t;

namespace veyla::desktop {

// What kind of graphical session the client runs in, read from the environment the session
// manager sets. Wayland gives no global window list or screen grab to an ordinary client.
enum class DisplaySession { x11, wayland, none };

DisplaySession currentDisplaySession();

// The reason a screen grab or window query cannot work in this session; empty on X11.
std::string displaySessionProblem();

// A connection to the X display `display` (empty: $DISPLAY, after the session check), or null
// with the reason in `error`; `lost` says an earlier connection went away. Free it with
// xcb_disconnect.
xcb_connection_t* connectDisplay(const std::string& display, bool lost, int& screen, std::string& error);

} // namespace veyla::desktop
