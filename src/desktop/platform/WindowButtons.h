#pragma once

class QWidget;

namespace veyla::desktop {

// A window whose close, minimise and zoom buttons do nothing. Qt cannot say "no buttons" to
// an X11 window manager (without any button it leaves the Motif functions unset, which means
// all of them), so the Motif hints are written here: title bar and border, moving only. Some
// window managers (openbox) keep close and minimise whatever the hints say: the window then
// refuses the close request and undoes the minimising itself.
class WindowButtons {
public:
    // Makes the native window when needed; call before showing it, or at once after.
    static void remove(QWidget* window);
};

} // namespace veyla::desktop
