#pragma once

#include "HelperProcess.h"

#include <filesystem>
#include <string>
#include <vector>

namespace veyla::test {

// The X display of one desktop test program (1280x800, openbox on it): sets DISPLAY for this
// process, so the windows and every program it starts appear there.
class VirtualDisplay {
public:
    explicit VirtualDisplay(bool windowManager = true);
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    std::string name() const { return display_.name(); }
    bool hasWindowManager() const { return windowManager_; }
    // openbox ended and started again, for tests of a desktop without a window manager. The
    // start returns once openbox answers as an EWMH window manager and throws when it never does.
    void stopWindowManager();
    void startWindowManager();
    bool windowManagerAnswers() const { return display_.windowManagerAnswers(); }

    // The whole screen as a PNG (ImageMagick's import), kept as a test artifact.
    static std::filesystem::path screenshotFolder();
    std::filesystem::path screenshot(const std::string& name) const;

private:
    XDisplay display_;
    bool windowManager_ = false;
};

// Runs a program to its end and gives its standard output (e.g. xprop, wmctrl).
std::string commandOutput(const std::string& program, const std::vector<std::string>& arguments);

} // namespace veyla::test
