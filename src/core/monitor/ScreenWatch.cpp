/*
 * Builds the screen monitor and the program monitor on demand and gives the roster switches that
 * drive them. openScreen must succeed before openPrograms can, since the program monitor takes its
 * screenshots through the screen monitor. Each open does nothing once its monitor exists and
 * returns a reason text when it cannot build. The switches, stop and compose all test the owned
 * pointers, so they do nothing while a monitor is missing.
 */
#include "monitor/ScreenWatch.h"

namespace veyla {

ScreenWatch::ScreenWatch(Monitor::Context& context, Services services) : context_(context), services_(std::move(services)) {}

ScreenWatch::~ScreenWatch()
{
    // The program monitor takes its screenshots from the screen: it goes first.
    system_.reset();
    screen_.reset();
}

std::optional<std::string> ScreenWatch::openScreen()
{
    if (screen_)
        return std::nullopt;
    std::string error;
    // A trial grab proves the display answers before anything is built; an empty error text is
    // replaced by a generic reason.
    if (!services_.screen.capture(error))
        return error.empty() ? std::string("the display gives no picture") : error;
    // The service is made first because the screen monitor is handed a reference to it.
    service_ = std::make_unique<ScreenService>(services_.screen, context_.logger);
    screen_ = std::make_unique<Monitor::Screen>(context_, *service_, services_.evidence, services_.window, services_.camera);
    return std::nullopt;
}

std::optional<std::string> ScreenWatch::openPrograms()
{
    if (system_)
        return std::nullopt;
    if (!screen_)
        return std::string("no screen to take screenshots from");
    std::string error;
    // No front window is fine (an empty desktop); an error means no window manager answers.
    if (!services_.windows.frontWindow(error) && !error.empty())
        return error;
    system_ = std::make_unique<Monitor::System>(
        context_, Monitor::System::Services{services_.windows, *screen_, services_.evidence, services_.window, services_.ownPid});
    return std::nullopt;
}

void ScreenWatch::fill(MonitorRoster::Switches& switches)
{
    // Each lambda captures this, so the switches must not be called once this object is destroyed.
    switches.isProgramScanning = [this] { return system_ && system_->isScaning; };
    switches.startProgramScanning = [this] {
        if (system_)
            system_->startScanning();
    };
    switches.stopProgramScanning = [this] {
        if (system_)
            system_->stopScanning();
    };
    switches.startScreenRecording = [this] { startRecording(); };
}

void ScreenWatch::startRecording()
{
    // A valid timer counts as a running recording, so a second call leaves it alone.
    if (screen_ && !screen_->timer.isValid())
        screen_->startRecording();
}

void ScreenWatch::stop()
{
    if (system_)
        system_->stopScanning();
    if (screen_)
        screen_->stopStreaming();
}

void ScreenWatch::compose(std::function<void()> done)
{
    if (screen_)
        screen_->stopAndCompose(std::move(done));
    else if (done)
        done();
}

} // namespace veyla
