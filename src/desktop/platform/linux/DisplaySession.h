#pragma once

#include <string>

namespace veyla::desktop {

// What kind of graphical session the client runs in, read from the environment the session
// manager sets. Wayland gives no global window list or screen grab to an ordinary client.
enum class DisplaySession { x11, wayland, none };

DisplaySession currentDisplaySession();

// The reason a screen grab or window query cannot work in this session; empty on X11.
std::string displaySessionProblem();

} // namespace veyla::desktop
