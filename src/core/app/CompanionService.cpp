/*
 * Starts and tracks the companion service program as a child process, passing it the client's
 * path. Before each launch it drops the copy it started and force-ends any other running copy in
 * this user's session, which it finds by reading /proc.
 */
#include "app/CompanionService.h"

#include "storage/ChildProcess.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace veyla {

namespace fs = std::filesystem;

CompanionService::CompanionService(platform::MainLoop& loop, fs::path program, fs::path client)
    : loop_(loop), program_(std::move(program)), client_(std::move(client))
{
}

CompanionService::~CompanionService() = default;

std::optional<std::string> CompanionService::launch()
{
    // Any earlier copy, ours or another, is ended before the new one starts.
    terminate();
    forceEndRunningCopies();
    ProcessOptions options;
    options.discardOutput = true;
    // A program that cannot be executed fails with the system's error text, before any process is
    // started.
    if (::access(program_.c_str(), X_OK) != 0)
        return program_.string() + ": " + std::strerror(errno);
    auto process = ChildProcess::start(loop_, program_, {"--client", client_.string()}, options, [](const ProcessResult&) {});
    // A pid of 0 or less means the start failed, and process_ stays empty.
    if (process->pid() <= 0)
        return "cannot start " + program_.string();
    process_ = std::move(process);
    return std::nullopt;
}

void CompanionService::terminate()
{
    process_.reset(); // kills what it started
}

bool CompanionService::isRunning() const
{
    // False before any launch and after terminate.
    return process_ && process_->isRunning();
}

namespace {

std::string fileText(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The value of one variable in a NUL-separated environment block.
std::optional<std::string> variable(const std::string& environment, const std::string& name)
{
    const std::string key = name + "=";
    for (std::size_t at = 0; at < environment.size();) {
        // The last entry may lack its closing NUL; min keeps end within the block.
        const auto end = std::min(environment.find('\0', at), environment.size());
        // The key includes "=", so "A" does not match "AB=1".
        if (environment.compare(at, key.size(), key) == 0)
            return environment.substr(at + key.size(), end - at - key.size());
        at = end + 1;
    }
    return std::nullopt;
}

} // namespace

std::vector<int> CompanionService::runningCopies(const fs::path& proc)
{
    // This user's session: the same user and the same runtime folder, so that a second
    // login (or a parallel test run) keeps its own companion.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::vector<int> pids;
    std::error_code error;
    for (fs::directory_iterator it(proc, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        // Only all-digit names under proc are processes.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        struct stat info {};
        // Only processes of this user count.
        if (::stat(it->path().c_str(), &info) != 0 || info.st_uid != ::getuid())
            continue;
        std::string command = fileText(it->path() / "comm");
        if (!command.empty() && command.back() == '\n')
            command.pop_back();
        if (command != identity)
            continue;
        // An ended copy that is not yet reaped is no longer running.
        const std::string stat = fileText(it->path() / "stat");
        // rfind is used because the command name inside the parentheses may itself hold ")"; the
        // state letter follows it after one space.
        const auto paren = stat.rfind(')');
        if (paren == std::string::npos || paren + 2 >= stat.size() || stat[paren + 2] == 'Z')
            continue;
        // Both unset counts as a match; one set and the other unset does not.
        if (variable(fileText(it->path() / "environ"), "XDG_RUNTIME_DIR") != (runtime ? std::optional<std::string>(runtime) : std::nullopt))
            continue;
        pids.push_back(std::stoi(name));
    }
    return pids;
}

int CompanionService::forceEndRunningCopies()
{
    int count = 0;
    // This process is skipped, and the count covers only kill calls that succeeded.
    for (int pid : runningCopies())
        if (pid != ::getpid() && ::kill(pid, SIGKILL) == 0)
            ++count;
    return count;
}

fs::path CompanionService::defaultProgram()
{
    std::error_code error;
    const auto self = fs::read_symlink("/proc/self/exe", error);
    // The program lies next to the running executable; if /proc/self/exe cannot be read, the
    // current folder is used instead.
    return (error ? fs::current_path(error) : self.parent_path()) / std::string(identity);
}

} // namespace veyla
