#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace veyla::desktop {

// The running programs of this user, read from /proc: enough to find other copies of the
// client, the companion service and screen-recording programs.
struct ProcessList {
    struct Process {
        pid_t pid = 0;
        std::string name;                 // the kernel's short name (comm)
        std::filesystem::path executable; // empty when it cannot be read
    };

    static std::vector<Process> current(const std::filesystem::path& proc = "/proc");
    // Other processes running the same executable as this one.
    static std::vector<pid_t> otherCopiesOfThisProgram();
    // Processes whose executable file is called `fileName`.
    static std::vector<pid_t> named(const std::string& fileName);
};

} // namespace veyla::desktop
