#include "storage/ChildProcess.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace veyla {

struct ChildProcess::State {
    std::mutex mutex; // guards pid, reaped: a signal is sent only before the child is reaped
    pid_t pid = -1;
    bool reaped = false;
    std::atomic<bool> cancelled{false};
};

namespace {

// The parent's ends of the pipes of a started child.
struct Started {
    pid_t pid = -1;
    int output = -1;
    int errors = -1;
    int input = -1;
    std::string launchError;
};

void closeFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

Started spawn(const std::filesystem::path& program, const std::vector<std::string>& arguments, const ProcessOptions& options)
{
    Started started;
    std::array<int, 2> out{-1, -1}, err{-1, -1}, in{-1, -1};
    auto closeAll = [&] {
        for (auto* pair : {&out, &err, &in})
            for (int& fd : *pair)
                closeFd(fd);
    };
    const bool wantOutput = !options.discardOutput;
    const bool wantErrors = options.errors == ProcessOptions::Errors::separate;
    if ((wantOutput && ::pipe2(out.data(), O_CLOEXEC) != 0) || (wantErrors && ::pipe2(err.data(), O_CLOEXEC) != 0)
        || (options.input && ::pipe2(in.data(), O_CLOEXEC) != 0)) {
        started.launchError = std::strerror(errno);
        closeAll();
        return started;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.input)
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (wantOutput)
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    switch (options.errors) {
    case ProcessOptions::Errors::merge:
        if (wantOutput)
            posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
        else
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        break;
    case ProcessOptions::Errors::separate:
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        break;
    case ProcessOptions::Errors::discard:
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        break;
    }
    if (options.workingDirectory)
        posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory->c_str());

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int s : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGUSR1, SIGUSR2, SIGALRM})
        sigaddset(&defaults, s);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> pointers;
    for (auto& a : argv)
        pointers.push_back(a.data());
    pointers.push_back(nullptr);

    pid_t pid = -1;
    const bool searchPath = program.string().find('/') == std::string::npos;
    const int result = searchPath ? ::posix_spawnp(&pid, program.c_str(), &actions, &attributes, pointers.data(), environ)
                                  : ::posix_spawn(&pid, program.c_str(), &actions, &attributes, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (result != 0) {
        started.launchError = program.string() + ": " + std::strerror(result);
        closeAll();
        return started;
    }
    started.pid = pid;
    closeFd(out[1]);
    closeFd(err[1]);
    closeFd(in[0]);
    started.output = out[0];
    started.errors = err[0];
    started.input = in[1];
    if (started.input >= 0)
        ::fcntl(started.input, F_SETFL, ::fcntl(started.input, F_GETFL) | O_NONBLOCK);
    return started;
}

// Reads the child's output to its end, feeds its input, then reaps it. Writing to a child
// that stopped reading must not kill us with SIGPIPE: the signal is blocked on this thread
// and a pending one is consumed.
ProcessResult collect(Started started, const ProcessOptions& options, ChildProcess::State* state)
{
    ProcessResult result;
    result.launched = true;
    sigset_t pipeSignal, previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);

    std::string_view pending = options.input ? std::string_view(*options.input) : std::string_view();
    if (started.input >= 0 && pending.empty())
        closeFd(started.input);
    char buffer[65536];
    while (started.output >= 0 || started.errors >= 0 || started.input >= 0) {
        std::array<pollfd, 3> fds{};
        nfds_t count = 0;
        for (int fd : {started.output, started.errors})
            if (fd >= 0)
                fds[count++] = pollfd{fd, POLLIN, 0};
        if (started.input >= 0)
            fds[count++] = pollfd{started.input, POLLOUT, 0};
        if (::poll(fds.data(), count, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (nfds_t i = 0; i < count; ++i) {
            if (!fds[i].revents)
                continue;
            const int fd = fds[i].fd;
            if (fd == started.input) {
                const ssize_t n = ::write(fd, pending.data(), pending.size());
                if (n > 0)
                    pending.remove_prefix(static_cast<std::size_t>(n));
                if ((n < 0 && errno != EAGAIN && errno != EINTR) || pending.empty())
                    closeFd(started.input);
                continue;
            }
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (n <= 0) {
                if (fd == started.output)
                    closeFd(started.output);
                else
                    closeFd(started.errors);
                continue;
            }
            if (fd == started.output && options.onOutput)
                options.onOutput(std::string_view(buffer, static_cast<std::size_t>(n)));
            else
                (fd == started.output ? result.output : result.errorOutput).append(buffer, static_cast<std::size_t>(n));
        }
    }
    closeFd(started.input);
    closeFd(started.output);
    closeFd(started.errors);
    timespec zero{0, 0};
    while (sigtimedwait(&pipeSignal, nullptr, &zero) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);

    // Wait without reaping first, so that a terminate() racing with the end never signals a
    // recycled process id: the id stays ours until the reap below, done under the lock.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(started.pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    int status = 0;
    {
        std::unique_lock<std::mutex> lock;
        if (state)
            lock = std::unique_lock(state->mutex);
        while (::waitpid(started.pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (state)
            state->reaped = true;
    }
    if (WIFEXITED(status))
        result.exitStatus = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    return result;
}

} // namespace

ProcessResult ChildProcess::run(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                                const ProcessOptions& options)
{
    Started started = spawn(program, arguments, options);
    if (started.pid < 0) {
        ProcessResult failed;
        failed.launchError = started.launchError;
        return failed;
    }
    return collect(std::move(started), options, nullptr);
}

ChildProcess::ChildProcess(std::shared_ptr<State> state) : state_(std::move(state)) {}

std::unique_ptr<ChildProcess> ChildProcess::start(platform::MainLoop& loop, const std::filesystem::path& program,
                                                  const std::vector<std::string>& arguments, const ProcessOptions& options,
                                                  Completion completion)
{
    auto state = std::make_shared<State>();
    std::unique_ptr<ChildProcess> process(new ChildProcess(state));
    Started started = spawn(program, arguments, options);
    if (started.pid < 0) {
        state->reaped = true;
        ProcessResult failed;
        failed.launchError = started.launchError;
        loop.post([state, completion = std::move(completion), failed] {
            if (!state->cancelled && completion)
                completion(failed);
        });
        return process;
    }
    state->pid = started.pid;
    process->reader_ = std::thread([&loop, state, started, options, completion = std::move(completion)]() mutable {
        ProcessResult result = collect(started, options, state.get());
        loop.post([state, completion = std::move(completion), result = std::move(result)] {
            if (!state->cancelled && completion)
                completion(result);
        });
    });
    return process;
}

ChildProcess::~ChildProcess()
{
    state_->cancelled = true;
    signal(SIGKILL);
    if (reader_.joinable())
        reader_.join();
}

void ChildProcess::signal(int number)
{
    std::lock_guard lock(state_->mutex);
    if (state_->pid > 0 && !state_->reaped)
        ::kill(-state_->pid, number);
}

void ChildProcess::terminate()
{
    signal(SIGTERM);
}

void ChildProcess::kill()
{
    signal(SIGKILL);
}

void ChildProcess::cancel()
{
    state_->cancelled = true;
}

bool ChildProcess::isRunning() const
{
    std::lock_guard lock(state_->mutex);
    return state_->pid > 0 && !state_->reaped;
}

int ChildProcess::pid() const
{
    std::lock_guard lock(state_->mutex);
    return state_->pid;
}

} // namespace veyla
