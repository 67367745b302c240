/*
 * Lists this user's processes by walking /proc: current() reads each entry owned by the real user
 * id, taking its comm name and exe link, and the two finders filter that list, one by matching
 * this program's own executable path, the other by the executable's file name.
 */
#include "shell/ProcessList.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace veyla::desktop {

namespace fs = std::filesystem;

std::vector<ProcessList::Process> ProcessList::current(const fs::path& proc)
{
    std::vector<Process> list;
    std::error_code ec;
    const uid_t me = ::getuid();
    for (fs::directory_iterator it(proc, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string file = it->path().filename().string();
        // Only all-digit names are processes, so entries such as "self" are skipped.
        if (file.empty() || file.find_first_not_of("0123456789") != std::string::npos)
            continue;
        struct stat st {};
        if (::stat(it->path().c_str(), &st) != 0 || st.st_uid != me)
            continue;
        Process p;
        p.pid = static_cast<pid_t>(std::stol(file));
        std::ifstream comm(it->path() / "comm");
        std::getline(comm, p.name);
        std::error_code linkError;
        // A failed read leaves executable empty rather than ending the loop, and named() skips
        // such entries.
        p.executable = fs::read_symlink(it->path() / "exe", linkError);
        list.push_back(std::move(p));
    }
    return list;
}

std::vector<pid_t> ProcessList::otherCopiesOfThisProgram()
{
    std::vector<pid_t> pids;
    std::error_code ec;
    // Without this program's own path nothing can be compared, so the list stays empty.
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        return pids;
    const pid_t me = ::getpid();
    for (const auto& p : current())
        if (p.pid != me && p.executable == self)
            pids.push_back(p.pid);
    return pids;
}

std::vector<pid_t> ProcessList::named(const std::string& fileName)
{
    std::vector<pid_t> pids;
    for (const auto& p : current())
        if (!p.executable.empty() && p.executable.filename() == fileName)
            pids.push_back(p.pid);
    return pids;
}

} // namespace veyla::desktop
