#pragma once

class QWidget;

namespace veyla::desktop {

// Asks the window manager (EWMH over xcb) to keep a window above others and on every
// desktop. Does nothing off X11.
class WindowHints {
public:
    static void keepAboveOnAllDesktops(QWidget* window);
    // Brings the windows of another process to the front (its _NET_WM_PID); false when it has none.
    static bool activateWindowsOf(long pid);
};

} // namespace veyla::desktop
