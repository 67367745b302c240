/*
 * Keeps one Xvfb display at 1280x800 for a desktop test program, started through XDisplay without
 * a window manager. The constructor throws when the display cannot start, points DISPLAY at it,
 * and then optionally adds the window manager. The stop and start pair keeps windowManager_ in
 * step with XDisplay. Screenshots write the root window to a PNG under the build folder.
 */
#include "VirtualDisplay.h"

#include "storage/ChildProcess.h"

#include <cstdlib>
#include <stdexcept>

namespace veyla::test {

namespace fs = std::filesystem;

std::string commandOutput(const std::string& program, const std::vector<std::string>& arguments)
{
    ProcessOptions options;
    options.errors = ProcessOptions::Errors::discard;
    return ChildProcess::run(program, arguments, options).output;
}

VirtualDisplay::VirtualDisplay(bool windowManager) : display_(1280, 800, false)
{
    if (!display_.ready())
        throw std::runtime_error("no Xvfb display could be started");
    ::setenv("DISPLAY", name().c_str(), 1);
    if (windowManager)
        startWindowManager();
}

void VirtualDisplay::startWindowManager()
{
    if (!display_.startWindowManager())
        throw std::runtime_error("openbox gave " + name() + " no EWMH window manager");
    // Set only after the start succeeded, so a throw leaves hasWindowManager reporting false.
    windowManager_ = true;
}

void VirtualDisplay::stopWindowManager()
{
    display_.stopWindowManager();
    windowManager_ = false;
}

fs::path VirtualDisplay::screenshotFolder()
{
    const char* env = std::getenv("VEYLA_BINARY_DIR");
    // A non-empty VEYLA_BINARY_DIR in the environment wins; otherwise the build-time macro of the
    // same name is used, so the same binary can place its screenshots elsewhere.
    const fs::path binary = env && *env ? env : VEYLA_BINARY_DIR;
    return binary / "desktop-screenshots";
}

fs::path VirtualDisplay::screenshot(const std::string& name) const
{
    const fs::path folder = screenshotFolder();
    fs::create_directories(folder);
    const fs::path file = folder / (name + ".png");
    ProcessOptions options;
    options.errors = ProcessOptions::Errors::discard;
    options.discardOutput = true;
    ChildProcess::run("import", {"-display", this->name(), "-window", "root", file.string()}, options);
    return file;
}

} // namespace veyla::test
