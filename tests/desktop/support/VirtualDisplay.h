#pragma once

#include "ManualLoop.h"
#include "storage/ChildProcess.h"

#include <filesystem>
#include <memory>
#include <string>

namespace veyla::test {

// An Xvfb of its own (1280x800) with openbox on it, for one desktop test program. Picks a
// free display number, sets DISPLAY for this process (the windows and every program it
// starts) and stops both by their process ids when destroyed.
class VirtualDisplay {
public:
    explicit VirtualDisplay(bool windowManager = true);
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    int number() const { return number_; }
    std::string name() const { return ":" + std::to_string(number_); }
    bool hasWindowManager() const { return windowManager_ != nullptr; }
    // openbox ended and started again, for tests of a desktop without a window manager. The
    // start returns once openbox answers as an EWMH window manager (it throws when it never does).
    void stopWindowManager();
    void startWindowManager();
    bool windowManagerAnswers() const;

    // The whole screen as a PNG (ImageMagick's import), kept as a test artifact.
    static std::filesystem::path screenshotFolder();
    std::filesystem::path screenshot(const std::string& name) const;

private:
    ManualLoop loop_; // the child processes report here; nobody waits for them
    std::unique_ptr<ChildProcess> server_;
    std::unique_ptr<ChildProcess> windowManager_;
    int number_ = -1;
};

// Runs a program to its end and gives its standard output (e.g. xprop, wmctrl).
std::string commandOutput(const std::string& program, const std::vector<std::string>& arguments);

} // namespace veyla::test
