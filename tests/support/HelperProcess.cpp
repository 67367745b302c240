/*
 * Starts helper programs with posix_spawnp, with standard input from /dev/null and both standard
 * output and error written to one log file, and with the test's own environment plus overrides.
 * HelperProcess owns one child PID: it stops it with SIGTERM then SIGKILL, reaps it, and forgets
 * the PID once reaped. run() uses a temporary log file to capture a short program's output.
 * XDisplay starts Xvfb, learns its display number from that log, and optionally starts openbox on
 * it; PulseDaemon writes a PulseAudio script into a private folder and starts a daemon on its own
 * socket. All waiting polls every 50 ms.
 */
#include "HelperProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace veyla::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Entries whose name is among the overrides are skipped and the overrides appended, so each
// variable appears once; an entry without "=" is compared by its whole text.
std::vector<std::string> environmentWith(const std::map<std::string, std::string>& extra)
{
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        const std::string key = entry.substr(0, entry.find('='));
        if (!extra.count(key))
            out.push_back(entry);
    }
    for (const auto& [k, v] : extra)
        out.push_back(k + "=" + v);
    return out;
}

pid_t spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env, const fs::path& log)
{
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // envStrings must live until posix_spawnp returns, since envp only points into it.
    const auto envStrings = environmentWith(env);
    std::vector<char*> envp;
    for (const auto& e : envStrings)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Order matters: standard output is opened on the log first, then duplicated onto standard
    // error, so both streams land in the same file.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    // posix_spawnp searches PATH for the program name; on failure the PID returned is -1, which
    // running(), wait() and stop() treat as no process.
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// After the deadline the condition is checked once more, so a condition met during the last sleep
// still counts as success.
template <class F>
bool waitFor(F done, std::chrono::milliseconds timeout = 10s)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(50ms);
    }
    return done();
}

} // namespace

HelperProcess::HelperProcess(std::vector<std::string> argv, std::map<std::string, std::string> env, fs::path log)
    : pid_(spawn(argv, env, log))
{
}

HelperProcess& HelperProcess::operator=(HelperProcess&& other) noexcept
{
    if (this != &other) {
        // The process this object held is stopped and reaped before it takes the other's PID, so
        // it is never left running without an owner.
        stop();
        pid_ = other.pid_;
        other.pid_ = -1;
    }
    return *this;
}

bool HelperProcess::running()
{
    if (pid_ <= 0)
        return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        // Once reaped, the PID is forgotten, so a later stop() cannot signal an unrelated process
        // that got the same PID.
        pid_ = -1;
        return false;
    }
    return true;
}

int HelperProcess::wait(std::chrono::milliseconds timeout)
{
    if (pid_ <= 0)
        return -1;
    int status = 0;
    const bool ended = waitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, timeout);
    if (!ended)
        return -1;
    pid_ = -1;
    // A child ended by a signal gives 128 plus the signal number, e.g. SIGKILL (9) gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void HelperProcess::stop()
{
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    // The process gets one second to end on SIGTERM; then SIGKILL and a blocking waitpid, so
    // stop() always returns with the child reaped.
    if (!waitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, 1s)) {
        ::kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
    }
    pid_ = -1;
}

int HelperProcess::run(const std::vector<std::string>& argv, std::string* output, const std::map<std::string, std::string>& env)
{
    char pattern[] = "/tmp/veyla-helper-XXXXXX";
    // mkstemp makes a file with a unique name; it is closed at once because the child reopens it
    // by name, truncating it.
    const int fd = mkstemp(pattern);
    if (fd < 0)
        return -1;
    close(fd);
    HelperProcess p(argv, env, pattern);
    // A program still running after 60 s gives -1, and the destructor of p stops it.
    const int status = p.pid() > 0 ? p.wait(60s) : -1;
    if (output) {
        std::ifstream in(pattern);
        std::ostringstream s;
        s << in.rdbuf();
        *output = s.str();
    }
    ::unlink(pattern);
    return status;
}

XDisplay::XDisplay(int width, int height, bool windowManager)
{
    // Xvfb takes the first free display number itself and writes it to standard output, so
    // parallel test programs never race for one.
    char pattern[] = "/tmp/veyla-xvfb-XXXXXX";
    // The log file doubles as the channel for the display number, since -displayfd 1 writes it to
    // standard output.
    const int fd = mkstemp(pattern);
    if (fd < 0)
        return;
    close(fd);
    const fs::path log = pattern;
    server_ = HelperProcess({"Xvfb", "-displayfd", "1", "-screen", "0", std::to_string(width) + "x" + std::to_string(height) + "x24",
                             "-nolisten", "tcp"},
                            {}, log);
    waitFor(
        [&] {
            std::ifstream in(log);
            for (std::string line; std::getline(in, line);)
                if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos && in.good()) {
                    name_ = ":" + line;
                    return true;
                }
            // Polling ends early when Xvfb has already exited, leaving name_ empty and the display
            // not ready.
            return !server_.running();
        },
        30s);
    ::unlink(log.c_str());
    // Xvfb announcing a number does not mean it serves clients yet, so xdpyinfo is run until it
    // succeeds.
    ready_ = !name_.empty() && waitFor([&] { return HelperProcess::run({"xdpyinfo", "-display", name_}) == 0; });
    if (ready_ && windowManager)
        ready_ = startWindowManager();
}

XDisplay::~XDisplay()
{
    kill();
}

bool XDisplay::windowManagerAnswers() const
{
    std::string out;
    HelperProcess::run({"xprop", "-display", name_, "-root", "_NET_SUPPORTING_WM_CHECK"}, &out);
    return out.find("window id") != std::string::npos;
}

bool XDisplay::startWindowManager()
{
    if (windowManager_.running() && windowManagerAnswers())
        return true;
    // On a loaded machine openbox now and then ends during its start, or takes long to own
    // the EWMH check window: tests that believe a window manager runs when none does fail far
    // from the cause.
    for (int attempt = 0; attempt < 3; ++attempt) {
        windowManager_ = start({"openbox", "--sm-disable"});
        // waitFor also returns true when openbox exits, so both conditions are checked again
        // before success.
        if (waitFor([&] { return !windowManager_.running() || windowManagerAnswers(); }, 15s) && windowManager_.running() &&
            windowManagerAnswers())
            return true;
    }
    return false;
}

void XDisplay::stopWindowManager()
{
    windowManager_.stop();
    // The root window keeps the EWMH properties of a window manager that ended: a desktop
    // without one has none.
    for (const char* property : {"_NET_SUPPORTING_WM_CHECK", "_NET_ACTIVE_WINDOW", "_NET_CLIENT_LIST"})
        HelperProcess::run({"xprop", "-display", name_, "-root", "-remove", property});
}

void XDisplay::kill()
{
    // The window manager is stopped before the X server it runs on.
    windowManager_.stop();
    server_.stop();
}

HelperProcess XDisplay::start(std::vector<std::string> argv) const
{
    // Only DISPLAY is overridden; the rest of the environment is the test's own.
    return HelperProcess(std::move(argv), {{"DISPLAY", name_}});
}

PulseDaemon::PulseDaemon()
{
    char pattern[] = "/tmp/veyla-pulse-XXXXXX";
    // mkdtemp makes a fresh folder for the socket, the script and the log; without it the daemon
    // is never started and ready() stays false.
    if (!mkdtemp(pattern))
        return;
    dir_ = pattern;
    ::chmod(dir_.c_str(), 0700);
    const fs::path socket = dir_ / "native";
    {
        std::ofstream pa(dir_ / "ci.pa");
        // The script defines the whole setup: anonymous access on the private socket, two null
        // sinks, a source reading micfeed's monitor, and the defaults.
        pa << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << socket.string() << "\n"
           << "load-module module-null-sink sink_name=vspeaker\n"
           << "load-module module-null-sink sink_name=micfeed\n"
           << "load-module module-remap-source master=micfeed.monitor source_name=fedmic\n"
           << "set-default-sink vspeaker\n"
           << "set-default-source fedmic\n";
    }
    server_ = "unix:" + socket.string();
    // With "-n" no default script is loaded; XDG_RUNTIME_DIR and HOME point into the private
    // folder so the daemon keeps its state there.
    daemon_ = HelperProcess({"pulseaudio", "-n", "-F", (dir_ / "ci.pa").string(), "--daemonize=no", "--exit-idle-time=-1",
                             "--use-pid-file=no", "--disable-shm=yes"},
                            {{"XDG_RUNTIME_DIR", dir_.string()}, {"HOME", dir_.string()}}, dir_ / "pulse.log");
    // ready only once pactl can reach the socket and get an answer.
    ready_ = waitFor([&] { return HelperProcess::run({"pactl", "-s", server_, "info"}) == 0; });
}

PulseDaemon::~PulseDaemon()
{
    daemon_.stop();
    std::error_code ec;
    // The folder is removed only after the daemon is stopped.
    if (!dir_.empty())
        fs::remove_all(dir_, ec);
}

HelperProcess PulseDaemon::play(const fs::path& file) const
{
    // Playing into the micfeed sink reaches fedmic through the remapped monitor, so recorders of
    // the default source hear the file.
    return HelperProcess({"paplay", "-s", server_, "-d", "micfeed", file.string()});
}

bool PulseDaemon::removeMicrophone() const
{
    // A stream whose source goes is moved to another one: take every source away.
    return HelperProcess::run({"pactl", "-s", server_, "unload-module", "module-remap-source"}) == 0 &&
           HelperProcess::run({"pactl", "-s", server_, "unload-module", "module-null-sink"}) == 0;
}

} // namespace veyla::test
