/*
 * Launches an executable with posix_spawn, its standard streams on /dev/null, and gives each child
 * a waiter thread that reaps it and posts the outcome to the main loop. Completions always run on
 * the loop, even when the spawn itself fails.
 */
#include "media/ChildProcess.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace veyla {

ChildProcess::~ChildProcess()
{
    // The threads are taken out under the lock and joined outside it, so mutex_ is not held while
    // a child may still be running.
    std::vector<std::thread> waiters;
    {
        std::lock_guard lock(mutex_);
        waiters.swap(waiters_);
    }
    for (auto& t : waiters)
        if (t.joinable())
            t.join();
}

void ChildProcess::run(const std::filesystem::path& executable, const std::vector<std::string>& arguments, Completion completion)
{
    std::vector<std::string> argv0{executable.string()};
    argv0.insert(argv0.end(), arguments.begin(), arguments.end());
    // These pointers point into argv0's strings, so argv0 must outlive posix_spawn.
    std::vector<char*> argv;
    for (auto& a : argv0)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // posix_spawn does not search PATH, so executable must name the program's own file.
    const int rc = posix_spawn(&pid, argv0[0].c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);

    if (rc != 0) {
        ProcessResult result;
        result.error = std::strerror(rc);
        // A failed spawn still reports through the loop, never from inside run.
        loop_.post([completion = std::move(completion), result] { completion(result); });
        return;
    }
    std::lock_guard lock(mutex_);
    waiters_.emplace_back([this, pid, completion = std::move(completion)]() mutable {
        int status = 0;
        // Retries only when interrupted by a signal.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        ProcessResult result;
        result.launched = true;
        // A child ended by a signal rather than an exit reports -1.
        result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        loop_.post([completion = std::move(completion), result] { completion(result); });
    });
}

} // namespace veyla
