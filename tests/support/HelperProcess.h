#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace veyla::test {

// A program a test starts beside itself (X server, window manager, sound server, player),
// with extra environment, its output in a file, stopped by its PID on destruction.
class HelperProcess {
public:
    HelperProcess() = default;
    HelperProcess(std::vector<std::string> argv, std::map<std::string, std::string> env = {}, std::filesystem::path log = "/dev/null");
    ~HelperProcess() { stop(); }
    HelperProcess(HelperProcess&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }
    HelperProcess& operator=(HelperProcess&& other) noexcept;
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    // SIGTERM, then SIGKILL after a second; reaps it.
    void stop();
    // Waits for the end (at most `timeout`); the exit status, -1 when it did not end.
    int wait(std::chrono::milliseconds timeout = std::chrono::seconds(20));

    // Runs a program to its end and returns its exit status (-1 when it could not start);
    // `output` gets its standard output and error.
    static int run(const std::vector<std::string>& argv, std::string* output = nullptr, const std::map<std::string, std::string>& env = {});

private:
    pid_t pid_ = -1;
};

// An Xvfb display of its own for one test (or one desktop test program), with openbox when
// a window manager is wanted. Both end when it goes.
class XDisplay {
public:
    explicit XDisplay(int width = 1280, int height = 800, bool windowManager = false);
    ~XDisplay();
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;
    // ":N"
    const std::string& name() const { return name_; }
    // The server answers, and so does the window manager when one was asked for.
    bool ready() const { return ready_; }
    // openbox, once it answers as an EWMH window manager (false when it never does).
    bool startWindowManager();
    void stopWindowManager();
    bool hasWindowManager() { return windowManager_.running(); }
    bool windowManagerAnswers() const;
    // Ends the X server (for tests of a display that goes away).
    void kill();
    // Starts a program on this display.
    HelperProcess start(std::vector<std::string> argv) const;

private:
    std::string name_;
    bool ready_ = false;
    HelperProcess server_;
    HelperProcess windowManager_;
};

// A PulseAudio daemon of its own: a null sink "micfeed" whose monitor is remapped to the
// default source "fedmic" (what the microphone hears) and a null speaker.
class PulseDaemon {
public:
    PulseDaemon();
    ~PulseDaemon();
    // "unix:/.../native", for PULSE_SERVER or a client's server name.
    const std::string& server() const { return server_; }
    bool ready() const { return ready_; }
    // Plays a sound file into what the microphone hears.
    HelperProcess play(const std::filesystem::path& file) const;
    // Takes the microphone away: no source is left to record from.
    bool removeMicrophone() const;

private:
    std::filesystem::path dir_;
    std::string server_;
    bool ready_ = false;
    HelperProcess daemon_;
};

} // namespace veyla::test
