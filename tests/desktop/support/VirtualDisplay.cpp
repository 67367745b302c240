#include "VirtualDisplay.h"

#include "HelperProcess.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace veyla::test {

namespace fs = std::filesystem;

namespace {

ProcessOptions quiet()
{
    ProcessOptions options;
    options.errors = ProcessOptions::Errors::discard;
    options.discardOutput = true;
    return options;
}


bool answers(const std::string& display)
{
    return ChildProcess::run("xdpyinfo", {"-display", display}, quiet()).succeeded();
}

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

} // namespace

std::string commandOutput(const std::string& program, const std::vector<std::string>& arguments)
{
    ProcessOptions options;
    options.errors = ProcessOptions::Errors::discard;
    return ChildProcess::run(program, arguments, options).output;
}

VirtualDisplay::VirtualDisplay(bool windowManager)
{
    // Spread test programs over many numbers so that parallel runs rarely try the same one.
    const int first = 200 + static_cast<int>(::getpid() % 400);
    for (int attempt = 0; attempt < 40 && number_ < 0; ++attempt) {
        const int n = first + attempt;
        if (fs::exists("/tmp/.X" + std::to_string(n) + "-lock") || fs::exists("/tmp/.X11-unix/X" + std::to_string(n)))
            continue;
        const std::string display = ":" + std::to_string(n);
        ProcessOptions options;
        options.discardOutput = true;
        options.errors = ProcessOptions::Errors::discard;
        auto server = ChildProcess::start(loop_, "Xvfb", {display, "-screen", "0", "1280x800x24", "-nolisten", "tcp"}, options, nullptr);
        if (waitFor([&] { return !server->isRunning() || answers(display); }, std::chrono::seconds(10)) && server->isRunning() &&
            servesDisplay(n, server->pid())) {
            server_ = std::move(server);
            number_ = n;
        }
    }
    if (number_ < 0)
        throw std::runtime_error("no Xvfb display could be started");
    ::setenv("DISPLAY", name().c_str(), 1);
    if (windowManager)
        startWindowManager();
}

bool VirtualDisplay::windowManagerAnswers() const
{
    return commandOutput("xprop", {"-display", name(), "-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") != std::string::npos;
}

void VirtualDisplay::startWindowManager()
{
    if (windowManager_ && windowManager_->isRunning() && windowManagerAnswers())
        return;
    // A busy machine can leave openbox without its EWMH check window for a while, or end it:
    // tests that think a window manager runs when none does fail far from the cause.
    for (int attempt = 0; attempt < 3; ++attempt) {
        windowManager_.reset();
        ProcessOptions options;
        options.discardOutput = true;
        options.errors = ProcessOptions::Errors::discard;
        windowManager_ = ChildProcess::start(loop_, "openbox", {"--sm-disable"}, options, nullptr);
        // openbox is ready once it owns the screen's EWMH check window.
        if (waitFor([&] { return !windowManager_->isRunning() || windowManagerAnswers(); }, std::chrono::seconds(15)) &&
            windowManager_->isRunning() && windowManagerAnswers())
            return;
    }
    throw std::runtime_error("openbox gave " + name() + " no EWMH window manager");
}

void VirtualDisplay::stopWindowManager()
{
    windowManager_.reset();
    // The root window keeps the EWMH properties of a window manager that ended: a desktop
    // without one has none.
    for (const char* property : {"_NET_SUPPORTING_WM_CHECK", "_NET_ACTIVE_WINDOW", "_NET_CLIENT_LIST"})
        commandOutput("xprop", {"-root", "-remove", property});
}

VirtualDisplay::~VirtualDisplay()
{
    windowManager_.reset(); // the handles end their programs
    server_.reset();
}

fs::path VirtualDisplay::screenshotFolder()
{
    const char* env = std::getenv("VEYLA_BINARY_DIR");
    const fs::path binary = env && *env ? env : VEYLA_BINARY_DIR;
    return binary / "desktop-screenshots";
}

fs::path VirtualDisplay::screenshot(const std::string& name) const
{
    const fs::path folder = screenshotFolder();
    fs::create_directories(folder);
    const fs::path file = folder / (name + ".png");
    ChildProcess::run("import", {"-display", this->name(), "-window", "root", file.string()},
                      quiet());
    return file;
}

} // namespace veyla::test
