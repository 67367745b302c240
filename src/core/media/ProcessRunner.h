#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace veyla {

// How a finished child process ended.
struct ProcessResult {
    bool launched = false; // false: the program could not be started (see error)
    int exitStatus = -1;   // exit code when it exited normally, -1 when it was killed
    std::string error;     // launch failure description

    bool succeeded() const { return launched && exitStatus == 0; }
};

// Runs a program with an argument vector (never through a shell) and reports its end on
// the main loop. The media tool talks to child processes only through this seam.
class ProcessRunner {
public:
    using Completion = std::function<void(const ProcessResult&)>;
    virtual ~ProcessRunner() = default;
    virtual void run(const std::filesystem::path& executable, const std::vector<std::string>& arguments, Completion completion) = 0;
};

} // namespace veyla
